#include "midi/platform/rtmidi/RtMidiPlatform.h"

#include "midi/platform/rtmidi/RtMidiInput.h"
#include "midi/platform/rtmidi/RtMidiOutput.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "base/Utf16.h"
#include "midi/platform/PortList.h"
#include "midi/platform/PortNames.h"
#include "midi/platform/ShortMessage.h"

namespace mt {
namespace {

// The API whose ports become devices. JACK's ports have a back end of their own, which places
// each message on its frame where RtMidi's JACK output writes all at the start of a period.
constexpr RtMidi::Api kApi = RtMidi::LINUX_ALSA;

// The sequencer's clients of this process. An own sequencer handle asks; it adds a client of its
// own, which has no ports and so lists nothing. None where the sequencer cannot be opened.
std::vector<int> ProcessAlsaClients() {
    std::vector<int> own;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        return own;
    }
    snd_seq_client_info_t* info = nullptr;
    if (snd_seq_client_info_malloc(&info) == 0) {
        const int process = static_cast<int>(getpid());
        snd_seq_client_info_set_client(info, -1);
        while (snd_seq_query_next_client(seq, info) >= 0) {
            if (snd_seq_client_info_get_pid(info) == process) {
                own.push_back(snd_seq_client_info_get_client(info));
            }
        }
        snd_seq_client_info_free(info);
    }
    snd_seq_close(seq);
    return own;
}

// The name of each output port we open, shown as "MidiTronkel:Output" by the system.
const std::string kOwnPortName = "Output";

// Answer of GetErrorText for a code it has no text for.
constexpr std::uint32_t kNoText = kMidiInvalidParam;

// What RtMidi reported during one call. RtMidi reports through the error callback once one is
// set, and then it neither prints nor throws.
struct ErrorSink {
    bool reported = false;
    RtMidiError::Type type = RtMidiError::UNSPECIFIED;
    std::string message;

    void Clear() { *this = ErrorSink{}; }
    void Record(RtMidiError::Type t, const std::string& text) {
        // The first report of a call is its cause; later ones are consequences.
        if (!reported) {
            reported = true;
            type = t;
            message = text;
        }
    }
    static void Callback(RtMidiError::Type type, const std::string& text, void* self) {
        static_cast<ErrorSink*>(self)->Record(type, text);
    }
};

// RtMidi prints to std::cerr while it builds an API object, before a callback can be set (JACK:
// "server not running?"). Caught here, it tells that the API cannot start; it is no error for
// us: an API without a server has no devices.
class CerrCapture {
  public:
    CerrCapture() : saved_(std::cerr.rdbuf(&captured_)) {}
    ~CerrCapture() {
        std::cerr.rdbuf(saved_);
        std::cerr.clear();
    }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;

    std::string Text() const { return captured_.str(); }

  private:
    std::stringbuf captured_;
    std::streambuf* saved_;
};

// The ALSA sequencer's device. Without it RtMidi's ALSA output cannot start, and trying makes
// the ALSA library print its own complaint on stderr, which no RtMidi callback reaches.
bool AlsaSequencerPresent() {
    return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

bool Compiled(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// RtMidi's own output object.
class RealOutput : public RtMidiOutput {
  public:
    explicit RealOutput(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
    void setErrorCallback(RtMidiErrorCallback callback, void* data) override {
        out_->setErrorCallback(callback, data);
    }
    unsigned int getPortCount() override { return out_->getPortCount(); }
    std::string getPortName(unsigned int number) override { return out_->getPortName(number); }
    void openPort(unsigned int number, const std::string& name) override {
        out_->openPort(number, name);
    }
    bool isPortOpen() const override { return out_->isPortOpen(); }
    void closePort() override { out_->closePort(); }
    void sendMessage(const unsigned char* bytes, std::size_t size) override {
        out_->sendMessage(bytes, size);
    }

  private:
    std::unique_ptr<RtMidiOut> out_;
};

// An RtMidi output on the ALSA sequencer, or null when it cannot start here.
std::unique_ptr<RtMidiOutput> MakeRealOutput() {
    // Ask first whether the sequencer is there: a failing start prints on stderr.
    if (!AlsaSequencerPresent() || !Compiled(kApi)) {
        return nullptr;  // RtMidi would silently fall back to another API
    }
    CerrCapture capture;
    try {
        auto out = std::make_unique<RtMidiOut>(kApi, std::string(kOwnClientName));
        if (!capture.Text().empty()) {
            return nullptr;
        }
        return std::make_unique<RealOutput>(std::move(out));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// RtMidi's own input object.
class RealInput : public RtMidiInput {
  public:
    explicit RealInput(std::unique_ptr<RtMidiIn> in) : in_(std::move(in)) {}
    void setErrorCallback(RtMidiErrorCallback callback, void* data) override {
        in_->setErrorCallback(callback, data);
    }
    unsigned int getPortCount() override { return in_->getPortCount(); }
    std::string getPortName(unsigned int number) override { return in_->getPortName(number); }
    void setCallback(RtMidiIn::RtMidiCallback callback, void* data) override {
        in_->setCallback(callback, data);
    }
    void openPort(unsigned int number, const std::string& name) override {
        in_->openPort(number, name);
    }
    bool isPortOpen() const override { return in_->isPortOpen(); }
    void closePort() override { in_->closePort(); }

  private:
    std::unique_ptr<RtMidiIn> in_;
};

// An RtMidi input on the ALSA sequencer, or null when it cannot start here.
std::unique_ptr<RtMidiInput> MakeRealInput() {
    if (!AlsaSequencerPresent() || !Compiled(kApi)) {
        return nullptr;
    }
    CerrCapture capture;
    try {
        // System exclusive and active sensing are left out; timing (the clock) is let through.
        auto in = std::make_unique<RtMidiIn>(kApi, std::string(kOwnClientName));
        in->ignoreTypes(true, false, true);
        if (!capture.Text().empty()) {
            return nullptr;
        }
        return std::make_unique<RealInput>(std::move(in));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The full name of a source as RtMidi lists it: without ALSA's numbers.
std::string FullAlsaName(const std::string& listed) {
    const PortNameParts split = SplitAlsaPortName(listed);
    return split.client.empty() ? split.port : split.client + ":" + split.port;
}

// An output reporting into sink, or null when the sequencer cannot start here.
std::unique_ptr<RtMidiOutput> MakeOut(const RtMidiOutputFactory& outputs, ErrorSink& sink) {
    try {
        std::unique_ptr<RtMidiOutput> out = outputs();
        if (!out) {
            sink.Record(RtMidiError::DRIVER_ERROR, "The ALSA sequencer cannot start.");
            return nullptr;
        }
        out->setErrorCallback(&ErrorSink::Callback, &sink);
        return out;
    } catch (const std::bad_alloc& error) {
        sink.Record(RtMidiError::MEMORY_ERROR, error.what());
    } catch (const std::exception& error) {
        sink.Record(RtMidiError::UNSPECIFIED, error.what());
    }
    return nullptr;
}

// The number of the destination port RtMidi lists as systemName, or else of the one whose name
// without ALSA's numbers is portName (a client that came back under another number); -1 when
// none is listed.
int FindPort(RtMidiOutput& out, const std::string& systemName, const std::string& portName) {
    const unsigned count = out.getPortCount();
    for (unsigned number = 0; number < count; ++number) {
        if (out.getPortName(number) == systemName) {
            return static_cast<int>(number);
        }
    }
    for (unsigned number = 0; !portName.empty() && number < count; ++number) {
        const PortNameParts split = SplitAlsaPortName(out.getPortName(number));
        if ((split.client.empty() ? split.port : split.client + ":" + split.port) == portName) {
            return static_cast<int>(number);
        }
    }
    return -1;
}

// RtMidi's messages start with the function that failed ("MidiOutJack::openPort: ..."); the
// person reading the message needs only what went wrong.
std::string WithoutOrigin(const std::string& message) {
    const std::size_t colon = message.find(": ");
    if (colon != std::string::npos) {
        const std::string origin = message.substr(0, colon);
        if (origin.find("::") != std::string::npos && origin.find(' ') == std::string::npos) {
            return message.substr(colon + 2);
        }
    }
    return message;
}

}  // namespace

// RtMidi's input thread: the message stamped now on the monotonic clock, into the queue.
void OnInput(double /*deltaSeconds*/, std::vector<unsigned char>* message, void* queue) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const DueTime arrival(static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
    if (message != nullptr && !message->empty()) {
        static_cast<MidiInputQueue*>(queue)->Deliver(message->data(), message->size(), arrival);
    }
}

struct RtMidiPlatform::Impl {
    struct OpenPort {
        // Declared before the output, so it outlives it: RtMidi may report while closing.
        ErrorSink sink;
        std::unique_ptr<RtMidiOutput> out;
        // The destination's name as RtMidi lists it while it is there.
        std::string destination;
    };

    struct OpenInput {
        ErrorSink sink;
        std::unique_ptr<RtMidiInput> in;
        std::string source;  // as RtMidi lists it while it is there
    };

    Impl(RtMidiOutputFactory factory, RtMidiInputFactory inputFactory, AlsaOwnClients ownClients)
        : outputs(std::move(factory)), inputs(std::move(inputFactory)), own(std::move(ownClients)) {
        if (!outputs) {
            outputs = &MakeRealOutput;
        }
        if (!inputs) {
            inputs = &MakeRealInput;
        }
        if (!own) {
            own = &ProcessAlsaClients;
        }
    }

    RtMidiOutputFactory outputs;
    RtMidiInputFactory inputs;
    AlsaOwnClients own;
    // Whether the port, as RtMidi lists it ("client name:port name client:port"), is one of this
    // process's, by its client's number; ownClients: own() as asked for this listing.
    static bool Own(const std::string& listed, const std::vector<int>& ownClients) {
        const std::string address = SplitAlsaPortName(listed).address;
        const std::size_t colon = address.find(':');
        if (colon == 0 || colon == std::string::npos) {
            return false;
        }
        int client = 0;
        const char* first = address.data();
        const auto [end, error] = std::from_chars(first, first + colon, client);
        return error == std::errc() && end == first + colon &&
               std::find(ownClients.begin(), ownClients.end(), client) != ownClients.end();
    }
    std::map<MidiInHandle, std::unique_ptr<OpenInput>> openInputs;
    MidiInHandle nextInHandle = 1;
    // An input reporting into sink, or null when the sequencer cannot start here.
    std::unique_ptr<RtMidiInput> MakeIn(ErrorSink& sink) {
        std::unique_ptr<RtMidiInput> in = inputs();
        if (in) {
            in->setErrorCallback(&ErrorSink::Callback, &sink);
        }
        return in;
    }
    std::map<MidiOutHandle, std::unique_ptr<OpenPort>> open;
    // Handles are never reused, so a stale handle never reaches another device.
    MidiOutHandle nextHandle = 1;
    // RtMidi's own words for the last unspecified error, given with kMidiError's text.
    std::string lastDetail;

    // systemName: RtMidi's name, which finds the port at open; fullName: without ALSA's numbers.
    void List(PortList& ports);
    std::uint32_t Fail(std::uint32_t code, const ErrorSink& sink) {
        lastDetail = sink.reported ? WithoutOrigin(sink.message) : std::string();
        return code;
    }
};

void RtMidiPlatform::Impl::List(PortList& ports) {
    ports.Begin();
    ErrorSink sink;
    std::unique_ptr<RtMidiOutput> probe = MakeOut(outputs, sink);
    if (probe) {
        const std::vector<int> ownClients = own();
        try {
            const unsigned count = probe->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                const std::string name = probe->getPortName(i);
                if (name.empty() || Own(name, ownClients)) {
                    continue;  // gone while we were listing, or ours
                }
                PortNameParts split = SplitAlsaPortName(name);
                std::string fullName =
                    split.client.empty() ? split.port : split.client + ":" + split.port;
                ports.Add(name, std::move(fullName), std::move(split));
            }
        } catch (const std::exception&) {
            // A failing sequencer contributes what it listed so far.
        }
    }
    ports.Finish();
}

RtMidiPlatform::RtMidiPlatform(RtMidiOutputFactory outputs, RtMidiInputFactory inputs,
                               AlsaOwnClients own)
    : impl_(std::make_unique<Impl>(std::move(outputs), std::move(inputs), std::move(own))) {}

RtMidiPlatform::~RtMidiPlatform() {
    for (const auto& [handle, input] : impl_->openInputs) {
        try {
            input->in->closePort();
        } catch (const std::exception&) {
        }
    }
}

std::uint32_t RtMidiPlatform::InGetSources(std::vector<std::string>& names) {
    names.clear();
    try {
        ErrorSink sink;
        std::unique_ptr<RtMidiInput> probe = impl_->MakeIn(sink);
        if (!probe) {
            return kMidiOk;
        }
        const std::vector<int> ownClients = impl_->own();
        const unsigned count = probe->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            const std::string listed = probe->getPortName(i);
            if (!listed.empty() && !Impl::Own(listed, ownClients)) {
                names.push_back(FullAlsaName(listed));
            }
        }
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        names.clear();
        return kMidiNoMemory;
    } catch (const std::exception&) {
        return kMidiOk;  // a failing sequencer contributes what it listed so far
    }
}

std::uint32_t RtMidiPlatform::InOpen(MidiInHandle& handle, const std::string& name,
                                     MidiInputQueue& queue) {
    try {
        auto input = std::make_unique<Impl::OpenInput>();
        input->in = impl_->MakeIn(input->sink);
        if (!input->in) {
            return kMidiNoDriver;
        }
        int found = -1;
        const std::vector<int> ownClients = impl_->own();
        const unsigned count = input->in->getPortCount();
        for (unsigned number = 0; number < count && found < 0; ++number) {
            const std::string listed = input->in->getPortName(number);
            if (FullAlsaName(listed) == name && !Impl::Own(listed, ownClients)) {
                found = static_cast<int>(number);
                input->source = listed;
            }
        }
        if (found < 0) {
            return kMidiBadDeviceId;
        }
        input->in->setCallback(&OnInput, &queue);
        input->sink.Clear();
        input->in->openPort(static_cast<unsigned>(found), "Input");
        if (!input->in->isPortOpen() ||
            (input->sink.reported && input->sink.type != RtMidiError::WARNING &&
             input->sink.type != RtMidiError::DEBUG_WARNING)) {
            return impl_->Fail(
                input->sink.type == RtMidiError::MEMORY_ERROR ? kMidiNoMemory : kMidiNoDevice,
                input->sink);
        }
        const MidiInHandle opened = impl_->nextInHandle++;
        impl_->openInputs.emplace(opened, std::move(input));
        handle = opened;
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    } catch (const std::exception& error) {
        ErrorSink sink;
        sink.Record(RtMidiError::UNSPECIFIED, error.what());
        return impl_->Fail(kMidiError, sink);
    }
}

std::uint32_t RtMidiPlatform::InStatus(MidiInHandle handle) {
    const auto found = impl_->openInputs.find(handle);
    if (found == impl_->openInputs.end()) {
        return kMidiInvalidHandle;
    }
    Impl::OpenInput& input = *found->second;
    try {
        const unsigned count = input.in->getPortCount();
        for (unsigned number = 0; number < count; ++number) {
            if (input.in->getPortName(number) == input.source) {
                return kMidiOk;
            }
        }
    } catch (const std::exception&) {
        return kMidiNoDriver;
    }
    return kMidiNoDevice;
}

std::uint32_t RtMidiPlatform::InClose(MidiInHandle handle) {
    const auto found = impl_->openInputs.find(handle);
    if (found == impl_->openInputs.end()) {
        return kMidiInvalidHandle;
    }
    // RtMidi's thread has stopped once the port is closed.
    try {
        found->second->in->closePort();
    } catch (const std::exception&) {
    }
    impl_->openInputs.erase(found);
    return kMidiOk;
}

void RtMidiPlatform::ListPorts(PortList& ports) {
    impl_->List(ports);
}

std::uint32_t RtMidiPlatform::OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) {
    const PortList::Entry* wanted = Ports().At(deviceId);
    if (wanted == nullptr) {
        return kMidiBadDeviceId;
    }
    try {
        auto port = std::make_unique<Impl::OpenPort>();
        ErrorSink& sink = port->sink;
        port->out = MakeOut(impl_->outputs, sink);
        if (!port->out) {
            return impl_->Fail(
                sink.type == RtMidiError::MEMORY_ERROR ? kMidiNoMemory : kMidiNoDriver, sink);
        }

        // Find the port by its name: numbers shift when other ports come or go.
        const unsigned count = port->out->getPortCount();
        if (sink.reported && count == 0) {
            return impl_->Fail(kMidiNoDriver, sink);  // the sequencer has gone
        }
        const int found = FindPort(*port->out, wanted->systemName, wanted->fullName);
        // A port that has gone must never reach openPort, which would take another's number.
        if (found < 0) {
            return impl_->Fail(kMidiNoDevice, ErrorSink{});
        }
        const auto number = static_cast<unsigned>(found);

        sink.Clear();
        port->out->openPort(number, kOwnPortName);
        if (!port->out->isPortOpen() || (sink.reported && sink.type != RtMidiError::WARNING &&
                                         sink.type != RtMidiError::DEBUG_WARNING)) {
            switch (sink.type) {
                case RtMidiError::INVALID_PARAMETER:
                case RtMidiError::INVALID_DEVICE:
                case RtMidiError::NO_DEVICES_FOUND:
                    return impl_->Fail(kMidiNoDevice, sink);
                case RtMidiError::MEMORY_ERROR:
                    return impl_->Fail(kMidiNoMemory, sink);
                default:
                    return impl_->Fail(kMidiError, sink);
            }
        }
        port->destination = port->out->getPortName(number);
        const MidiOutHandle opened = impl_->nextHandle++;
        impl_->open.emplace(opened, std::move(port));
        handle = opened;
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    } catch (const RtMidiError& error) {
        ErrorSink sink;
        sink.Record(error.getType(), error.getMessage());
        return impl_->Fail(kMidiError, sink);
    } catch (const std::exception& error) {
        ErrorSink sink;
        sink.Record(RtMidiError::UNSPECIFIED, error.what());
        return impl_->Fail(kMidiError, sink);
    }
}

std::uint32_t RtMidiPlatform::OutShortMsg(MidiOutHandle handle, std::uint32_t message,
                                          DueTime /*due*/) {
    const auto found = impl_->open.find(handle);
    if (found == impl_->open.end()) {
        return kMidiInvalidHandle;
    }
    std::uint8_t bytes[3];
    const int length = ShortMessageBytes(message, bytes);
    if (length == 0) {
        return kMidiInvalidParam;
    }
    Impl::OpenPort& port = *found->second;
    try {
        port.sink.Clear();
        // The send goes to the port's subscribers: to nobody once the destination has gone, and
        // RtMidi would call that a success.
        if (FindPort(*port.out, port.destination, {}) < 0) {
            return port.sink.reported ? impl_->Fail(kMidiNoDriver, port.sink) : kMidiNoDevice;
        }
        port.out->sendMessage(bytes, static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    } catch (const std::exception& error) {
        port.sink.Record(RtMidiError::UNSPECIFIED, error.what());
    }
    if (!port.sink.reported || port.sink.type == RtMidiError::DEBUG_WARNING) {
        return kMidiOk;
    }
    switch (port.sink.type) {
        case RtMidiError::MEMORY_ERROR:
            return impl_->Fail(kMidiNoMemory, port.sink);
        case RtMidiError::WARNING:
            return impl_->Fail(kMidiNotReady, port.sink);
        default:
            return impl_->Fail(kMidiError, port.sink);
    }
}

std::uint32_t RtMidiPlatform::OutClose(MidiOutHandle handle) {
    const auto found = impl_->open.find(handle);
    if (found == impl_->open.end()) {
        return kMidiInvalidHandle;
    }
    // Closing waits until what was sent has gone out, then the client goes with the port.
    // Nothing RtMidi may report here leaves the port open, so closing always succeeds.
    try {
        found->second->out->closePort();
    } catch (const std::exception&) {
    }
    impl_->open.erase(found);
    return kMidiOk;
}

std::uint32_t RtMidiPlatform::GetErrorText(std::uint32_t code, std::u16string& text) {
    std::string message;
    switch (code) {
        case kMidiError:
            message = "The MIDI system reported an error";
            message += impl_->lastDetail.empty() ? "." : ": " + impl_->lastDetail;
            break;
        case kMidiNotReady:
            message = "The MIDI output device cannot take a message now.";
            break;
        default:
            if (CommonResultText(code) == nullptr) {
                return kNoText;
            }
            message = CommonResultText(code);
    }
    text = Utf8ToUtf16(message);
    return kMidiOk;
}

}  // namespace mt
