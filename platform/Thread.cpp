#include "platform/Thread.h"

#include <system_error>

namespace qk {

Thread::~Thread() {
    // A thread that destroys its own holder cannot wait for itself; it is let go instead.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    Join();
}

bool Thread::Start(std::function<void()> body) {
    if (thread_.joinable() || !body)
        return false;
    try {
        thread_ = std::thread(std::move(body));
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

bool Thread::Join() {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return false;
    thread_.join();
    return true;
}

}  // namespace qk
