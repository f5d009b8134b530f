#include "midi/platform/synth/PulseStream.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <atomic>
#include <vector>

namespace mt {

struct PulseStream::Impl {
    PulseStream* owner = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    RenderFunction render = nullptr;
    void* data = nullptr;
    IdleFunction idle = nullptr;
    int periodFrames = 0;
    int realtimePriority = 0;
    bool scheduled = false;  // the stream's thread has been asked for its priority
    // Made before the stream starts, so that the audio thread never allocates.
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> interleaved;

    static void ContextState(pa_context*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(userdata)->loop, 0);
    }
    static void StreamState(pa_stream*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(userdata)->loop, 0);
    }

    // On the stream's thread, the server having room for nbytes: whole periods rendered into
    // it; then, when nothing sounds or waits, the stream stands still.
    static void Write(pa_stream* stream, std::size_t nbytes, void* userdata) {
        auto* impl = static_cast<Impl*>(userdata);
        if (!impl->scheduled) {
            // Once, on the loop's own thread, which libpulse makes without asking. A system that
            // does not allow it leaves the thread as it was.
            impl->scheduled = true;
            if (impl->realtimePriority > 0) {
                sched_param param{};
                param.sched_priority = impl->realtimePriority;
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            }
        }
        const std::size_t frames = static_cast<std::size_t>(impl->periodFrames);
        const std::size_t periodBytes = frames * 2 * sizeof(float);
        while (nbytes >= periodBytes) {
            float* out[2] = {impl->left.data(), impl->right.data()};
            impl->render(impl->data, impl->periodFrames, 0, nullptr, 2, out);
            for (std::size_t i = 0; i < frames; ++i) {
                impl->interleaved[2 * i] = impl->left[i];
                impl->interleaved[2 * i + 1] = impl->right[i];
            }
            if (pa_stream_write(stream, impl->interleaved.data(), periodBytes, nullptr, 0,
                                PA_SEEK_RELATIVE) < 0) {
                return;
            }
            nbytes -= periodBytes;
        }
        if (impl->idle == nullptr || !impl->idle(impl->data)) {
            return;
        }
        // Wake queues first and then looks at corked_; this side sets corked_ first and then
        // looks again whether anything is queued, so one of them sees the other and no message
        // waits in a stream that stands still.
        PulseStream& owner = *impl->owner;
        owner.corked_.store(true);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!impl->idle(impl->data)) {
            owner.corked_.store(false);
            return;
        }
        if (pa_operation* operation = pa_stream_cork(stream, 1, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
        owner.corks_.fetch_add(1);
    }

    // With the loop's lock held, or before the loop runs.
    void Disconnect() {
        if (stream != nullptr) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context != nullptr) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }

    ~Impl() {
        if (loop == nullptr) {
            return;
        }
        pa_threaded_mainloop_lock(loop);
        Disconnect();
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

PulseStream::PulseStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->owner = this;
}

PulseStream::~PulseStream() = default;

std::unique_ptr<PulseStream> PulseStream::Open(const Settings& settings, RenderFunction render,
                                               void* data) {
    auto impl = std::make_unique<Impl>();
    impl->render = render;
    impl->data = data;
    impl->idle = settings.idle;
    impl->periodFrames = settings.periodFrames;
    impl->realtimePriority = settings.realtimePriority;
    const auto frames = static_cast<std::size_t>(settings.periodFrames);
    impl->left.resize(frames);
    impl->right.resize(frames);
    impl->interleaved.resize(2 * frames);
    impl->loop = pa_threaded_mainloop_new();
    if (impl->loop == nullptr) {
        return nullptr;
    }
    impl->context =
        pa_context_new(pa_threaded_mainloop_get_api(impl->loop), settings.clientName.c_str());
    if (impl->context == nullptr) {
        return nullptr;
    }
    pa_context_set_state_callback(impl->context, &Impl::ContextState, impl.get());
    // Never spawns a server: without one the synthesizer tries its next audio output.
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(impl->loop) < 0) {
        return nullptr;
    }
    // The stream is made under the loop's lock; its write callback can come before
    // the owner exists, so the owner is made first and handed the stream afterwards.
    std::unique_ptr<PulseStream> owner(new PulseStream(std::move(impl)));
    Impl& made = *owner->impl_;
    pa_threaded_mainloop_lock(made.loop);
    bool ready = false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(made.context);
        if (state == PA_CONTEXT_READY) {
            ready = true;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            break;
        }
        pa_threaded_mainloop_wait(made.loop);
    }
    if (ready) {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE,
                                    static_cast<std::uint32_t>(settings.sampleRate), 2};
        made.stream = pa_stream_new(made.context, settings.clientName.c_str(), &format, nullptr);
        ready = made.stream != nullptr;
    }
    if (ready) {
        const auto periodBytes = static_cast<std::uint32_t>(frames * 2 * sizeof(float));
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = 2 * periodBytes;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = periodBytes;
        attr.fragsize = static_cast<std::uint32_t>(-1);
        pa_stream_set_state_callback(made.stream, &Impl::StreamState, &made);
        pa_stream_set_write_callback(made.stream, &Impl::Write, &made);
        // The two periods are the whole way to the speaker, the sink's own buffer included.
        ready = pa_stream_connect_playback(made.stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY,
                                           nullptr, nullptr) == 0;
    }
    while (ready) {
        const pa_stream_state_t state = pa_stream_get_state(made.stream);
        if (state == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            ready = false;
            break;
        }
        pa_threaded_mainloop_wait(made.loop);
    }
    if (!ready) {
        made.Disconnect();
    }
    pa_threaded_mainloop_unlock(made.loop);
    if (!ready) {
        return nullptr;
    }
    return owner;
}

void PulseStream::Wake() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!corked_.load()) {
        return;
    }
    Impl& impl = *impl_;
    pa_threaded_mainloop_lock(impl.loop);
    if (corked_.load() && impl.stream != nullptr) {
        if (pa_operation* operation = pa_stream_cork(impl.stream, 0, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
        corked_.store(false);
    }
    pa_threaded_mainloop_unlock(impl.loop);
}

}  // namespace mt
