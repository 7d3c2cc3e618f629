#include "tests/capture/capture_fixtures.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace captest {

void numberedBlock(std::vector<float>& left, std::vector<float>& right, std::uint64_t first, int writer) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(first + i);
        right[i] = static_cast<float>(static_cast<std::uint64_t>(writer) * kWriterStride + first + i);
    }
}

void appendNumbered(zel::CaptureBuffer& capture, std::uint64_t first, std::uint64_t count, int writer,
                    std::int32_t block) {
    std::vector<float> left, right;
    for (std::uint64_t done = 0; done < count;) {
        const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(block), count - done));
        left.resize(static_cast<std::size_t>(n));
        right.resize(static_cast<std::size_t>(n));
        numberedBlock(left, right, first + done, writer);
        capture.append(left.data(), right.data(), n);
        done += static_cast<std::uint64_t>(n);
    }
}

namespace {

std::string check(const float* left, const float* right, std::uint64_t frames, bool blocks, int earlier) {
    double lastOf[4] = {-1.0, -1.0, -1.0, -1.0};  // per writer; -1 before its first frame
    int previousWriter = 0;
    double previous = -1.0;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double k = left[i];
        const double tagged = right[i];
        const int writer = static_cast<int>(std::floor(tagged / static_cast<double>(kWriterStride)));
        auto where = [&] { return "frame " + std::to_string(i) + " of " + std::to_string(frames) + ": "; };
        if (writer < 1 || writer > 3 || tagged - writer * static_cast<double>(kWriterStride) != k) {
            return where() + "not a written frame (left " + std::to_string(k) + ", right " + std::to_string(tagged) + ")";
        }
        if (blocks && writer == earlier && previousWriter != 0 && previousWriter != earlier) {
            return where() + "a frame of the earlier writer after newer ones";
        }
        if (lastOf[writer] >= 0.0 && k != lastOf[writer] + 1.0) {
            return where() + "writer " + std::to_string(writer) + " jumps from " + std::to_string(lastOf[writer]) +
                   " to " + std::to_string(k);
        }
        if (blocks && i > 0 && writer != previousWriter) {
            const auto before = static_cast<std::uint64_t>(previous);
            const auto now = static_cast<std::uint64_t>(k);
            if (before % kBlock != kBlock - 1 || now % kBlock != 0) {
                return where() + "writer changes inside a block";
            }
        }
        lastOf[writer] = k;
        previousWriter = writer;
        previous = k;
    }
    if (blocks && frames > 0 && static_cast<std::uint64_t>(previous) % kBlock != kBlock - 1) {
        return "the copy ends inside a block at frame " + std::to_string(previous);
    }
    return {};
}

}  // namespace

std::string checkNumbered(const float* left, const float* right, std::uint64_t frames) {
    return check(left, right, frames, false, 0);
}

std::string checkWholeBlocks(const float* left, const float* right, std::uint64_t frames, int earlier) {
    return check(left, right, frames, true, earlier);
}

PacedThread::PacedThread(std::function<void(std::uint64_t)> block, std::int32_t frames, double rate) {
    thread_ = std::thread([this, block = std::move(block), frames, rate] {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const std::chrono::duration<double> period(frames / rate);
        for (std::uint64_t n = 0; !stop_.load(); ++n) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(n)));
            block(n);
            count_.store(n + 1);
        }
    });
}

void PacedThread::stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace captest
