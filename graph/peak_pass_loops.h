// The loops of a wide form of the peak passes, written once for every vector
// width. A form's file includes this inside its own anonymous namespace after
// defining:
//   ZEL_TARGET its target attribute
//   ZEL_FORM   the attributes of its inline helpers (its target, always_inline)
//   Lanes      its vector type, kLanes floats
//   ZEL_FORM Lanes noLanes();                          all +0
//   ZEL_FORM Lanes loadLanes(const float* p);          unaligned
//   ZEL_FORM void storeLanes(float* p, Lanes x);       unaligned
//   ZEL_FORM Lanes addLanes(Lanes a, Lanes b);
//   ZEL_FORM Lanes magnitudes(Lanes x);                the sign bits cleared
//   ZEL_FORM Lanes largerLanes(Lanes x, Lanes lane);   max(x, lane); the lane when x is NaN
//   ZEL_FORM float largestLane(Lanes m, float tail);   the largest of the lanes and tail
// No include guard: each form's file includes it once, for its own types.

constexpr std::size_t kStride = 4 * kLanes;

// Four registers of running maxima side by side, so that no group waits for
// the one before it.
struct Maxima {
    Lanes lanes[4];
};

ZEL_FORM Maxima noMaxima() { return Maxima{{noLanes(), noLanes(), noLanes(), noLanes()}}; }

// max(|x|, lane) keeps the lane when x is NaN, as the scalar tail does.
ZEL_FORM void keep(Maxima& m, std::size_t k, Lanes x) { m.lanes[k] = largerLanes(magnitudes(x), m.lanes[k]); }

// Lanes of maxima hold no NaN, so the plain maximum joins them.
ZEL_FORM float largest(const Maxima& m, float tail) {
    return largestLane(largerLanes(largerLanes(m.lanes[0], m.lanes[1]), largerLanes(m.lanes[2], m.lanes[3])), tail);
}

// dst = (kAdd ? dst : 0) + src, each group loaded whole before it is stored.
template <bool kAdd>
ZEL_FORM void sumGroup(float* dst, const float* src, Maxima& m, std::size_t k) {
    const Lanes x = addLanes(kAdd ? loadLanes(dst) : noLanes(), loadLanes(src));
    storeLanes(dst, x);
    keep(m, k, x);
}

template <bool kAdd>
ZEL_FORM float sumWithPeak(float* dst, const float* src, std::size_t frames) {
    Maxima m = noMaxima();
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride)
        for (std::size_t k = 0; k < 4; ++k) sumGroup<kAdd>(dst + i + k * kLanes, src + i + k * kLanes, m, k);
    for (; i + kLanes <= frames; i += kLanes) sumGroup<kAdd>(dst + i, src + i, m, 0);
    float tail = 0.0f;
    for (; i < frames; ++i) {
        const float x = (kAdd ? dst[i] : 0.0f) + src[i];
        dst[i] = x;
        const float a = std::fabs(x);
        tail = a > tail ? a : tail;
    }
    return largest(m, tail);
}

ZEL_FORM float scanWithPeak(const float* buffer, std::size_t frames) {
    Maxima m = noMaxima();
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride)
        for (std::size_t k = 0; k < 4; ++k) keep(m, k, loadLanes(buffer + i + k * kLanes));
    for (; i + kLanes <= frames; i += kLanes) keep(m, 0, loadLanes(buffer + i));
    float tail = 0.0f;
    for (; i < frames; ++i) {
        const float a = std::fabs(buffer[i]);
        tail = a > tail ? a : tail;
    }
    return largest(m, tail);
}

ZEL_TARGET float sumFromZeroPass(float* dst, const float* src, std::size_t frames) {
    return sumWithPeak<false>(dst, src, frames);
}

ZEL_TARGET float sumAddingPass(float* dst, const float* src, std::size_t frames) {
    return sumWithPeak<true>(dst, src, frames);
}

ZEL_TARGET float scanPass(const float* buffer, std::size_t frames) { return scanWithPeak(buffer, frames); }

// The form's three passes.
PeakPasses formPasses() { return PeakPasses{&sumFromZeroPass, &sumAddingPass, &scanPass}; }
