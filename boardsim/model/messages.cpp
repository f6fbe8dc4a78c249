/*
 * Hands out queued messages oldest first and works out the count to announce for them.
 */
#include "boardsim/model/messages.h"

#include <algorithm>

namespace boardsim {

std::vector<uint8_t> MessageQueue::pop() {
    if (queue_.empty())
        return {};
    std::vector<uint8_t> message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

uint8_t MessageQueue::announced() const {
    // Capped before the narrowing cast, which would turn 300 into 44.
    return uint8_t(std::min<size_t>(queue_.size() + announced_extra_, 255));
}

}  // namespace boardsim
