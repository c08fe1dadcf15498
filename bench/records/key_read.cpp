// What reading the API key costs at a dictation's submission: read_api_key against the Secret
// Service (run it under scripts/with-keyring), with a key stored and with none stored (the
// environment then answers). Prints figures.
//
//   scripts/with-keyring build/bench/bench_records_key_read [reads]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/api_key.h"

namespace {

void print_reads(const char* what, int reads) {
  std::vector<double> ms;
  for (int i = 0; i < reads; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool found = tellowisp::read_api_key().has_value();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!found) std::fprintf(stderr, "no key read\n");
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  %-34s median %6.2f ms (%.2f-%.2f), n=%d\n", what, ms[ms.size() / 2], ms.front(),
              ms.back(), reads);
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  if (!tellowisp::store_api_key("gsk_bench_key_0123456789")) {
    std::fprintf(stderr, "no credential store to read from (run under scripts/with-keyring)\n");
    return 1;
  }
  std::printf("read_api_key, as each submission does:\n");
  print_reads("a key in the credential store", reads);
  (void)tellowisp::delete_api_key();
  ::setenv("GROQ_API_KEY", "gsk_bench_env", 1);
  print_reads("none stored, from GROQ_API_KEY", reads);
  return 0;
}
