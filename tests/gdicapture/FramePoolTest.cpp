// The frame pool that hands grabbed frames on without a copy: memory made once and reused, the
// cap on frames in flight, and frames that outlive the pool or are let go on other threads.
#include "FramePool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBytes = 1000, kPadding = 64;

TEST(FramePool, FrameLetGoIsReusedWithItsPaddingZero) {
    TFramePool pool(kBytes, kPadding, 4);
    std::shared_ptr<std::uint8_t> first = pool.Take();
    ASSERT_TRUE(first);
    for (std::size_t i = 0; i < kPadding; ++i)
        ASSERT_EQ(first.get()[kBytes + i], 0) << "padding byte " << i;
    std::fill(first.get(), first.get() + kBytes, std::uint8_t(0xAB));
    std::uint8_t* memory = first.get();
    std::shared_ptr<std::uint8_t> copy = first; // a packet still holding it
    first.reset();
    std::shared_ptr<std::uint8_t> second = pool.Take();
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), memory) << "a frame still held was handed out again";
    copy.reset();
    std::shared_ptr<std::uint8_t> third = pool.Take();
    EXPECT_EQ(third.get(), memory);
    EXPECT_EQ(pool.Made(), 2u);
}

TEST(FramePool, NoMoreThanTheCapAreHeld) {
    TFramePool pool(kBytes, kPadding, 3);
    std::vector<std::shared_ptr<std::uint8_t>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(pool.Take());
        ASSERT_TRUE(held.back()) << "frame " << i;
    }
    EXPECT_FALSE(pool.Take()) << "a fourth frame was made beyond the cap";
    held.erase(held.begin());
    EXPECT_TRUE(pool.Take());
    EXPECT_EQ(pool.Made(), 3u);
}

TEST(FramePool, FramesOutliveThePoolAndAreLetGoOnOtherThreads) {
    std::vector<std::shared_ptr<std::uint8_t>> outliving;
    {
        TFramePool pool(kBytes, kPadding, 8);
        std::vector<std::thread> holders;
        for (int round = 0; round < 200; ++round) {
            std::shared_ptr<std::uint8_t> frame = pool.Take();
            if (!frame) { // all eight held at the moment: wait until the threads let go
                for (std::thread& t : holders)
                    t.join();
                holders.clear();
                frame = pool.Take();
            }
            ASSERT_TRUE(frame) << "round " << round;
            frame.get()[0] = std::uint8_t(round);
            if (round % 50 == 0)
                outliving.push_back(frame);
            else
                holders.emplace_back([f = std::move(frame)]() mutable { f.reset(); });
        }
        for (std::thread& t : holders)
            t.join();
        EXPECT_LE(pool.Made(), 8u);
    }
    // The pool is gone; its frames held still hold their bytes and are freed with their last
    // holder (AddressSanitizer reports a leak or a use after free).
    ASSERT_EQ(outliving.size(), 4u);
    for (std::size_t i = 0; i < outliving.size(); ++i)
        EXPECT_EQ(outliving[i].get()[0], std::uint8_t(i * 50));
}

} // namespace
