#include "retro_twirl_ofx/rotator_frame.h"

#include "imaging/double_lanes.h"

// The vector build for processors with AVX2 is picked by a resolver that runs while the program
// is being loaded, before ThreadSanitizer's runtime is ready for instrumented code; a
// ThreadSanitizer build keeps the baseline one (the same bits).
#if QV_DOUBLE_LANES && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void RotatorFrame::map_run(const Row* rows, const unsigned char* row_of, const double* sx,
                           int count, RotatorHit* hits, bool* is_hit) const
{
    if (empty_) {
        for (int k = 0; k < count; ++k)
            is_hit[k] = false;
        return;
    }
    int k = 0;
#if QV_DOUBLE_LANES
    constexpr int lanes = double_lane_count;
    static_assert(lanes == 4, "the lanes are built four at a time");
    for (; k < count; k += lanes) {
        // The last few samples padded with the last one. The lanes are built from their values
        // at once (written one by one, they would go through memory and wait there), from one
        // row when the four samples share it, as they mostly do.
        int s[lanes];
        for (int l = 0; l < lanes; ++l)
            s[l] = k + l < count ? k + l : count - 1;
        const DoubleLanes x = {sx[s[0]], sx[s[1]], sx[s[2]], sx[s[3]]};
        DoubleLanes dy, ay, den_y, ny_ay;
        if (row_of[s[0]] == row_of[s[3]]) {
            const Row& r = rows[row_of[s[0]]];
            dy = DoubleLanes{r.dy, r.dy, r.dy, r.dy};
            ay = DoubleLanes{r.ay, r.ay, r.ay, r.ay};
            den_y = DoubleLanes{r.den_y, r.den_y, r.den_y, r.den_y};
            ny_ay = DoubleLanes{r.ny_ay, r.ny_ay, r.ny_ay, r.ny_ay};
        } else {
            const Row& r0 = rows[row_of[s[0]]];
            const Row& r1 = rows[row_of[s[1]]];
            const Row& r2 = rows[row_of[s[2]]];
            const Row& r3 = rows[row_of[s[3]]];
            dy = DoubleLanes{r0.dy, r1.dy, r2.dy, r3.dy};
            ay = DoubleLanes{r0.ay, r1.ay, r2.ay, r3.ay};
            den_y = DoubleLanes{r0.den_y, r1.den_y, r2.den_y, r3.den_y};
            ny_ay = DoubleLanes{r0.ny_ay, r1.ny_ay, r2.ny_ay, r3.ny_ay};
        }
        const CastLanes<DoubleLanes> c = cast_lanes(x, dy, ay, den_y, ny_ay);
        for (int l = 0; l < lanes && k + l < count; ++l) {
            is_hit[k + l] = c.hit[l] != 0;
            if (c.hit[l] != 0)
                hits[k + l] = RotatorHit{fold_u(c.u[l]), fold_v(c.v[l]), c.t[l]};
        }
    }
#endif
    for (; k < count; ++k)
        is_hit[k] = map(rows[row_of[k]], sx[k], hits[k]);
}
