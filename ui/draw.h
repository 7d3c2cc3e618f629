// Drawing helpers of the editor: cached fonts, UTF-8 text with GDI, rounded
// rectangles, and anti-aliased shapes with GDI+ on the back buffer. UI thread
// only. Windows build.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Cached GDI font: "Consolas" when mono, else "Segoe UI"; `size` pixels high.
// Fonts live until the process ends.
HFONT uiFont(int size, bool bold, bool mono = false);
// The same with "Georgia".
HFONT serifFont(int size, bool bold);

// Text at (x, y) (top-left), transparent background, at most 1024 UTF-16 units.
void drawText(HDC dc, HFONT font, int x, int y, const std::string& utf8, COLORREF colour);
int measureText(HDC dc, HFONT font, const std::string& utf8);
std::string fitText(HDC dc, HFONT font, const std::string& utf8, int maxWidth);
// Character wrap at 588 pixels (or `maxWidth`), breaking at "\n".
std::vector<std::string> wrapText(HDC dc, HFONT font, const std::string& utf8, int maxLines, int maxWidth = 588);

// Filled and outlined rounded rectangle; large ones with GDI, small ones
// anti-aliased with GDI+.
void roundRect(HDC dc, int left, int top, int right, int bottom, int radius, COLORREF fill, COLORREF border);
void fillRect(HDC dc, int left, int top, int right, int bottom, COLORREF colour);

struct FPoint {
    float x;
    float y;
};

// One GDI+ drawing object for every anti-aliased shape drawn on `dc` while
// it lives (made once per paint instead of once per shape). Open it after the
// DC's clip region is set.
class PaintSession {
public:
    explicit PaintSession(HDC dc);
    ~PaintSession();
    PaintSession(const PaintSession&) = delete;
    PaintSession& operator=(const PaintSession&) = delete;

private:
    void* graphics_ = nullptr;
};

// While a PaintRecord is open on this thread, the drawing functions in this
// file fold what they draw (kind, coordinates, colours, font, text) into the
// record's fingerprint, and draw nothing unless the record was opened with
// `alsoDraw`; measuring still measures. Two paints with the same fingerprint put the same pixels on the
// same background, so a cached picture of the first can stand for the second.
class PaintRecord {
public:
    explicit PaintRecord(bool alsoDraw = false);
    ~PaintRecord();
    PaintRecord(const PaintRecord&) = delete;
    PaintRecord& operator=(const PaintRecord&) = delete;
    // 0 is never returned.
    std::uint64_t fingerprint() const;
    void fold(const void* data, std::size_t size);
    bool alsoDraws() const { return alsoDraw_; }

private:
    bool alsoDraw_ = false;
    std::uint64_t a_ = 0xcbf29ce484222325ull;  // FNV-1a
    std::uint64_t b_ = 0x9e3779b97f4a7c15ull;  // a second, independent mix
    PaintRecord* outer_ = nullptr;
};

// Starts GDI+ once per process (before the first anti-aliased drawing).
void ensureGdiplus();

// Anti-aliased GDI+ drawing; colours are ARGB.
std::uint32_t argb(COLORREF colour, int alpha = 255);
void aaBezier(HDC dc, const POINT (&points)[4], float width, std::uint32_t colour);
void aaLine(HDC dc, float x0, float y0, float x1, float y1, float width, std::uint32_t colour);
void aaDisc(HDC dc, float cx, float cy, float radius, std::uint32_t fill, std::uint32_t outline, float outlineWidth);
void aaRing(HDC dc, float cx, float cy, float radius, float width, std::uint32_t colour);
void aaRectOutline(HDC dc, float x, float y, float w, float h, float width, std::uint32_t colour);
// A closed polygon: shadow, outline and fill as given (0 alpha skips a pass).
void aaPolygon(HDC dc, const std::vector<FPoint>& points, std::uint32_t fill, std::uint32_t outline, float outlineWidth);

// GDI dashed line (1 pixel).
void dashedLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour);

// `font`, or the same size and weight in a face that has the glyphs `text`
// needs when `font` lacks them (Chinese in a Latin face).
HFONT fontWithGlyphs(HDC dc, HFONT font, const std::wstring& text);

// UTF-8 <-> UTF-16.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

}  // namespace zel
