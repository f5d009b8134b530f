#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace mt::test {

// A command-line tool (found on PATH) that the test talks to: what it is told goes to its
// standard input, what it prints (standard output and error) is kept. Ended when destroyed:
// its input is closed, then it is killed if it has not ended within a second.
class PipedTool {
  public:
    PipedTool(const std::string& program, std::vector<std::string> arguments) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0) {
            return;
        }
        if (::pipe(out) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            ::execvp(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
        if (pid_ < 0) {
            Close();
        }
    }
    ~PipedTool() {
        if (input_ >= 0) {
            ::close(input_);
        }
        if (pid_ > 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (output_ >= 0) {
            ::close(output_);
        }
    }
    PipedTool(const PipedTool&) = delete;
    PipedTool& operator=(const PipedTool&) = delete;

    bool Started() const { return pid_ > 0; }
    // The tool's process id while it runs, for a signal it ends on.
    pid_t Pid() const { return pid_; }
    // One line to the tool's input.
    void Tell(const std::string& line) {
        const std::string text = line + "\n";
        if (input_ >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(input_, text.data(), text.size());
        }
    }
    // Everything printed so far.
    const std::string& Output() {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            output_text_.append(buffer, static_cast<std::size_t>(got));
        }
        return output_text_;
    }
    // Forgets what was printed so far (a tool that prints without end).
    void Forget() {
        Output();
        output_text_.clear();
    }

  private:
    void Close() {
        ::close(input_);
        ::close(output_);
        input_ = output_ = -1;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string output_text_;
};

}  // namespace mt::test
