// The channel split of thirty-two R8G8B8 pixels held in six vectors of sixteen bytes (or in
// each half of six wider vectors): interleaving the first 48 bytes with the last 48 sends byte
// j < 95 to 2j mod 95 (and byte 95 stays); five rounds send byte 3p + c of pixel p to
// 32 (3p + c) = 96p + 32c = p + 32c (mod 95), the channel-major order: v[0], v[1] the first
// channel of pixels 0 ... 15 and 16 ... 31, v[2], v[3] the second, v[4], v[5] the third.
// lo and hi interleave the low and the high bytes of two vectors (unpacklo, unpackhi).
#pragma once

namespace simd {

template <typename V, typename Lo, typename Hi>
inline void interleaveRounds(V (&v)[6], Lo lo, Hi hi) {
  for (int round = 0; round < 5; ++round) {
    const V n[6] = {lo(v[0], v[3]), hi(v[0], v[3]), lo(v[1], v[4]),
                    hi(v[1], v[4]), lo(v[2], v[5]), hi(v[2], v[5])};
    for (int i = 0; i < 6; ++i) v[i] = n[i];
  }
}

}  // namespace simd
