// What the keyboard library costs: a log record while the facade is off (the program never
// raises it), the keyboard object's bookkeeping for one Ctrl+V on the recording backend, and,
// when an X display is there, one real Ctrl+V through XTest.
//
//   bench_clavonel_keyboard [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "clavonel/clavonel.h"
#include "clavonel/log.h"
#include "clavonel/recording_backend.h"

using namespace clavonel;
using Clock = std::chrono::steady_clock;

namespace {

double nanoseconds_per(Clock::duration total, long rounds) {
  return std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(rounds);
}

void paste(Clavonel& keyboard) {
  (void)keyboard.key(Key::Control, KeyDirection::Press);
  (void)keyboard.key(Key::Other(0x56), KeyDirection::Click);
  (void)keyboard.key(Key::Control, KeyDirection::Release);
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::atol(argv[1]) : 1'000'000;

  long built = 0;
  auto start = Clock::now();
  for (long i = 0; i < rounds; ++i)
    log::debug(log::kTarget, [&] {
      ++built;
      return debug_text(Key::Other(static_cast<std::uint32_t>(i)));
    });
  std::printf("log record while off:        %8.2f ns  (texts built: %ld)\n",
              nanoseconds_per(Clock::now() - start, rounds), built);

  auto journal = std::make_shared<testing::Journal>();
  auto keyboard = Clavonel::with_backend(std::make_unique<testing::RecordingBackend>(journal),
                                         KeyboardSettings{});
  const long paste_rounds = rounds / 10 + 1;
  start = Clock::now();
  for (long i = 0; i < paste_rounds; ++i) {
    paste(keyboard);
    journal->submissions.clear();
  }
  std::printf("Ctrl+V, recording backend:   %8.2f ns\n",
              nanoseconds_per(Clock::now() - start, paste_rounds));

  if (std::getenv("DISPLAY")) {
    auto real = Clavonel::create(KeyboardSettings{});
    if (!real) {
      std::printf("Ctrl+V through XTest:        skipped (%s)\n", real.error().message().c_str());
      return 0;
    }
    const long x_rounds = 200;
    start = Clock::now();
    for (long i = 0; i < x_rounds; ++i) paste(*real);
    std::printf("Ctrl+V through XTest:        %8.2f us\n",
                nanoseconds_per(Clock::now() - start, x_rounds) / 1000.0);
  }
  return 0;
}
