// Finds where a short recording lies inside a longer reference recording of the same source:
// normalised cross-correlation over a range of offsets.
//
//   bench_road_align REFERENCE.raw PIECE.raw FROM TO
//
// Both files are 16-bit little-endian mono samples at the same rate. Prints "OFFSET SCORE": the
// offset in the reference (from FROM up to, not including, TO) where the piece fits best, and the
// correlation there (1 is a perfect fit).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<double> read_samples(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    out[i] = static_cast<std::int16_t>(lo | hi << 8);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return std::fprintf(stderr, "usage: %s REFERENCE PIECE FROM TO\n", argv[0]), 2;
  const auto ref = read_samples(argv[1]);
  const auto piece = read_samples(argv[2]);
  const long from = std::max(0L, std::atol(argv[3]));
  const long to = std::min(std::atol(argv[4]),
                           static_cast<long>(ref.size()) - static_cast<long>(piece.size()) + 1);
  if (piece.empty() || from >= to) return std::fprintf(stderr, "nothing to compare\n"), 1;

  double piece_energy = 0;
  for (double s : piece) piece_energy += s * s;
  // The reference's energy under the piece, slid along with the offset.
  double window_energy = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) window_energy += ref[from + i] * ref[from + i];

  long best = from;
  double best_score = -2;
  for (long at = from; at < to; ++at) {
    double dot = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) dot += ref[at + i] * piece[i];
    const double norm = std::sqrt(window_energy * piece_energy);
    const double score = norm > 0 ? dot / norm : 0;
    if (score > best_score) best_score = score, best = at;
    if (at + 1 < to)
      window_energy += ref[at + piece.size()] * ref[at + piece.size()] - ref[at] * ref[at];
  }
  std::printf("%ld %.4f\n", best, best_score);
  return 0;
}
