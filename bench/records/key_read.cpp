// What a dictation's submission waits for the API key against the Secret Service (run it under
// scripts/with-keyring), with a key stored and with none stored (the environment then answers):
// a read begun at the submission, as it once was, and one begun when the stop was taken, the
// submission coming `gap` ms later (the page's stop -> submit_audio takes some 20-60 ms).
// Prints figures.
//
//   scripts/with-keyring build/bench/bench_records_key_read [reads]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "records/api_key.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// `gap` < 0: the read begins at the submission.
void print_waits(const char* what, int reads, int gap) {
  std::vector<double> ms;
  for (int i = 0; i < reads; ++i) {
    auto read = gap >= 0 ? tellowisp::begin_key_read() : nullptr;
    if (gap > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    const auto t0 = clock_type::now();
    if (!read) read = tellowisp::begin_key_read();
    const auto key = read->key();
    ms.push_back(ms_since(t0));
    if (!key || !*key) std::fprintf(stderr, "no key read\n");
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  %-52s median %6.2f ms (%.2f-%.2f), n=%d\n", what, ms[ms.size() / 2], ms.front(),
              ms.back(), reads);
}

void print_all(const char* store, int reads) {
  std::printf("%s:\n", store);
  print_waits("read begun at the submission (before)", reads, -1);
  for (int gap : {0, 20, 50}) {
    const std::string what =
        "read begun at the stop, submission " + std::to_string(gap) + " ms later (after)";
    print_waits(what.c_str(), reads, gap);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  if (!tellowisp::store_api_key("gsk_bench_key_0123456789")) {
    std::fprintf(stderr, "no credential store to read from (run under scripts/with-keyring)\n");
    return 1;
  }
  std::printf("what the submission waits for the key:\n");
  print_all("a key in the credential store", reads);
  (void)tellowisp::delete_api_key();
  ::setenv("GROQ_API_KEY", "gsk_bench_env", 1);
  print_all("none stored, from GROQ_API_KEY", reads);
  return 0;
}
