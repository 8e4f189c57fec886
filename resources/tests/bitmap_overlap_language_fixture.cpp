// A resource-language library that keeps each bitmap look-up inside it for up
// to a second and notes when another look-up comes in meanwhile. An outside
// library need not guard its bitmap look-ups (they hand out the library's own
// memory), so the engine library must never have two threads inside one: for
// the engine library's tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {
std::atomic<int> g_inside{0};
std::atomic<bool> g_overlapped{false};
const unsigned char kBitmap[2] = {'B', 'M'};
}  // namespace

extern "C" __attribute__((visibility("default"))) int lngSetResourceDLL() { return 1; }

extern "C" __attribute__((visibility("default"))) int lngLoadBitmap(unsigned, const unsigned char** data,
                                                                    std::uint32_t* bytes) {
    if (g_inside.fetch_add(1) > 0) g_overlapped = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!g_overlapped && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_inside.fetch_sub(1);
    *data = kBitmap;
    *bytes = sizeof kBitmap;
    return 1;
}

// For the tests: how many bitmap look-ups are inside now, and whether two ever were at once.
extern "C" __attribute__((visibility("default"))) int fixtureBitmapLookUpsInside() { return g_inside; }
extern "C" __attribute__((visibility("default"))) int fixtureBitmapLookUpsOverlapped() { return g_overlapped ? 1 : 0; }
