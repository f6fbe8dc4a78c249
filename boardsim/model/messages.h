// The simulated controller's message queue: what the message-count object
// (44) announces and what each read of the message processor (5) pops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace boardsim {

class MessageQueue {
public:
    // announced_extra: the count object claims this many more than are queued.
    explicit MessageQueue(unsigned announced_extra = 0) : announced_extra_(announced_extra) {}

    void push(std::vector<uint8_t> message) { queue_.push_back(std::move(message)); }
    // The oldest message, or an empty one when nothing is queued.
    std::vector<uint8_t> pop();

    size_t size() const { return queue_.size(); }
    // What the message-count object reads: the queue length (with the
    // configured surplus), at most 255.
    uint8_t announced() const;

private:
    std::deque<std::vector<uint8_t>> queue_;
    unsigned announced_extra_;
};

}  // namespace boardsim
