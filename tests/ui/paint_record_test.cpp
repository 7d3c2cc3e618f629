// The paint record behind the editor's cached canvas: the same drawing calls
// give the same fingerprint, any change in what would be drawn gives another,
// and nothing reaches the pixels while a record is open.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/draw.h"

namespace {

// A small memory DC on a bitmap of its own.
struct Canvas {
    Canvas() {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bitmap = CreateCompatibleBitmap(screen, 64, 64);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
        zel::fillRect(dc, 0, 0, 64, 64, RGB(1, 2, 3));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    std::vector<COLORREF> pixels() const {
        std::vector<COLORREF> out;
        for (int y = 0; y < 64; y += 3)
            for (int x = 0; x < 64; x += 3) out.push_back(GetPixel(dc, x, y));
        return out;
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

using Paint = std::function<void(HDC)>;

std::uint64_t fingerprintOf(HDC dc, const Paint& paint) {
    const zel::PaintRecord record;
    paint(dc);
    return record.fingerprint();
}

// A little scene of every kind of call; `change` alters one of them.
Paint scene(int change) {
    return [change](HDC dc) {
        HFONT font = zel::uiFont(change == 1 ? 11 : 10, false);
        zel::fillRect(dc, 2, 2, 30, 30, RGB(40, 40, 40));
        zel::roundRect(dc, 4, 4, 40, 24, 5, RGB(50, 60, 70), change == 2 ? RGB(0, 0, 1) : RGB(0, 0, 0));
        zel::drawText(dc, font, 6, 30, change == 3 ? "Gain 2" : "Gain 1", RGB(230, 230, 230));
        const POINT curve[4] = {{0, 0}, {10, change == 4 ? 11 : 10}, {20, 20}, {30, 30}};
        zel::aaBezier(dc, curve, 2.0f, zel::argb(RGB(80, 80, 80)));
        zel::aaDisc(dc, 40.0f, 40.0f, change == 5 ? 8.5f : 8.0f, zel::argb(RGB(120, 160, 200)), 0xA0141412, 1.5f);
        zel::aaLine(dc, 1.0f, 60.0f, 60.0f, 60.0f, 1.0f, zel::argb(RGB(200, 0, 0), change == 6 ? 128 : 255));
        zel::dashedLine(dc, 0, change == 7 ? 51 : 50, 63, 50, RGB(90, 90, 0));
        zel::aaPolygon(dc, {{1, 1}, {9, 1}, {change == 8 ? 6.0f : 5.0f, 9}}, zel::argb(RGB(9, 9, 9)), 0, 0);
        zel::aaRing(dc, 20.0f, 40.0f, 5.0f, 1.0f, zel::argb(RGB(9, 90, 9)));
        zel::aaRectOutline(dc, 30.0f, 30.0f, 10.0f, 10.0f, 1.0f, zel::argb(RGB(9, 9, 90)));
    };
}

TEST(PaintRecord, SameCallsSameFingerprintAnyChangeAnother) {
    Canvas canvas;
    const std::uint64_t base = fingerprintOf(canvas.dc, scene(0));
    EXPECT_NE(base, 0u);
    EXPECT_EQ(base, fingerprintOf(canvas.dc, scene(0)));
    const char* changes[] = {"", "font", "border colour", "text", "curve point", "disc radius", "line alpha",
                             "dashed line", "polygon point"};
    for (int change = 1; change <= 8; ++change)
        EXPECT_NE(base, fingerprintOf(canvas.dc, scene(change))) << "a changed " << changes[change] << " went unnoticed";
    // The order of the calls is part of the picture.
    const std::uint64_t ab = fingerprintOf(canvas.dc, [](HDC dc) {
        zel::fillRect(dc, 0, 0, 4, 4, RGB(1, 1, 1));
        zel::fillRect(dc, 2, 2, 6, 6, RGB(2, 2, 2));
    });
    const std::uint64_t ba = fingerprintOf(canvas.dc, [](HDC dc) {
        zel::fillRect(dc, 2, 2, 6, 6, RGB(2, 2, 2));
        zel::fillRect(dc, 0, 0, 4, 4, RGB(1, 1, 1));
    });
    EXPECT_NE(ab, ba);
}

TEST(PaintRecord, DrawsNothingWhileOpenAndDrawsAgainAfter) {
    Canvas canvas;
    const std::vector<COLORREF> blank = canvas.pixels();
    {
        const zel::PaintRecord record;
        const zel::PaintSession session(canvas.dc);
        scene(0)(canvas.dc);
        // Measuring still measures while recording.
        EXPECT_GT(zel::measureText(canvas.dc, zel::uiFont(10, false), "Gain"), 0);
    }
    EXPECT_EQ(blank, canvas.pixels()) << "a recorded call reached the pixels";
    scene(0)(canvas.dc);
    EXPECT_NE(blank, canvas.pixels()) << "drawing after the record closed drew nothing";
}

TEST(PaintRecord, AlsoDrawingGivesTheSameFingerprintAndThePixels) {
    Canvas recorded, drawn;
    scene(0)(drawn.dc);
    std::uint64_t both = 0;
    {
        const zel::PaintRecord record(true);
        scene(0)(recorded.dc);
        both = record.fingerprint();
    }
    EXPECT_EQ(both, fingerprintOf(recorded.dc, scene(0)));
    EXPECT_EQ(drawn.pixels(), recorded.pixels());
}

}  // namespace
