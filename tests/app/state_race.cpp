// First use of the state object from many threads at once, in a process
// where nothing has touched it yet. Prints one line per thread with the
// address it got; exit code 0 when every thread got the same one.
#include "app/Http_singleton.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

int main()
{
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<Http_singleton *> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load(std::memory_order_acquire)) {
            }
            seen[i] = Http_singleton::instance();
        });
    }
    while (ready.load() < kThreads) {
    }
    go.store(true, std::memory_order_release);
    for (std::thread &t : threads)
        t.join();
    int different = 0;
    for (int i = 0; i < kThreads; ++i) {
        std::printf("%p\n", static_cast<void *>(seen[i]));
        if (!seen[i] || seen[i] != seen[0])
            ++different;
    }
    return different == 0 ? 0 : 1;
}
