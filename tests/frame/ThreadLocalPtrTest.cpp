// ThreadLocalPtr: a thread_local object is deleted when its thread ends, once, and a reset
// deletes the one it replaces. On Windows the library deletes it (mingw-w64 frees thread_local
// storage before it runs their destructors: a std::unique_ptr there freed garbage on 32-bit).
#include <Quorvel32.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_nLive{0};
std::atomic<int> g_nDeleted{0};

struct Counted {
    Counted() { ++g_nLive; }
    ~Counted() {
        --g_nLive;
        ++g_nDeleted;
    }
};

thread_local qv::ThreadLocalPtr<Counted> t_pOne;
thread_local qv::ThreadLocalPtr<Counted[]> t_pMany;

TEST(ThreadLocalPtrTest, ObjectsAreDeletedWhenTheirThreadEnds) {
    g_nLive = 0;
    g_nDeleted = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([i] {
            t_pOne.reset(new Counted);
            t_pOne.reset(new Counted);  // the first is deleted here
            if (i % 2 == 0) {
                t_pMany.reset(new Counted[3]);
            }
            if (i % 4 == 0) {
                t_pOne.reset();  // nothing left for the thread's end
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(g_nLive, 0);
    EXPECT_EQ(g_nDeleted, 16 * 2 + 8 * 3);
}

TEST(ThreadLocalPtrTest, ThisThreadKeepsItsObject) {
    t_pOne.reset(new Counted);
    Counted* p = t_pOne.get();
    std::thread([] { EXPECT_FALSE(t_pOne) << "another thread has its own"; }).join();
    EXPECT_EQ(t_pOne.get(), p);
    t_pOne.reset();
    EXPECT_FALSE(t_pOne);
}

}  // namespace
