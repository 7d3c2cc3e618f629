#include "ui/draw.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "ui/text_fit.h"

namespace zel {
namespace {

HFONT makeFont(int size, bool bold, const wchar_t* face) {
    return CreateFontW(-std::max(1, size), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Fonts are made and read on the UI thread; the map itself is guarded in case
// two hosts' UI threads paint at once.
std::mutex fontLock;

HFONT cachedFont(std::map<int, HFONT>& cache, int key, int size, bool bold, const wchar_t* face) {
    std::lock_guard<std::mutex> lock(fontLock);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    HFONT font = makeFont(size, bold, face);
    cache[key] = font;
    return font;
}

Gdiplus::Color toColor(std::uint32_t value) { return Gdiplus::Color(static_cast<Gdiplus::ARGB>(value)); }

// The anti-aliased drawing target: the painter's shared Graphics object when
// a paint session is open on this DC, else one made for the call.
thread_local Gdiplus::Graphics* sessionGraphics = nullptr;
thread_local HDC sessionDc = nullptr;

void prepare(Gdiplus::Graphics& g) {
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
}

struct AaGraphics {
    explicit AaGraphics(HDC dc) {
        if (sessionGraphics != nullptr && sessionDc == dc) {
            shared = sessionGraphics;
        } else {
            own = std::make_unique<Gdiplus::Graphics>(dc);
            prepare(*own);
        }
    }
    Gdiplus::Graphics& graphics() { return shared != nullptr ? *shared : *own; }
    Gdiplus::Graphics* shared = nullptr;
    std::unique_ptr<Gdiplus::Graphics> own;
};

thread_local PaintRecord* activeRecord = nullptr;

void foldAll(PaintRecord&) {}

template <typename T, typename... Rest>
void foldAll(PaintRecord& record, const T& value, const Rest&... rest) {
    if constexpr (std::is_same_v<T, std::string>) {
        const std::size_t n = value.size();
        record.fold(&n, sizeof n);
        record.fold(value.data(), n);
    } else {
        static_assert(std::is_trivially_copyable_v<T>);
        record.fold(&value, sizeof value);
    }
    foldAll(record, rest...);
}

// Folds one drawing call into the open record; true when the call is to draw
// nothing.
template <typename... Args>
bool recorded(char kind, const Args&... args) {
    if (activeRecord == nullptr) return false;
    foldAll(*activeRecord, kind, args...);
    return !activeRecord->alsoDraws();
}

bool recordingOnly() { return activeRecord != nullptr && !activeRecord->alsoDraws(); }

}  // namespace

PaintRecord::PaintRecord(bool alsoDraw) : alsoDraw_(alsoDraw), outer_(activeRecord) { activeRecord = this; }

PaintRecord::~PaintRecord() { activeRecord = outer_; }

void PaintRecord::fold(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        a_ = (a_ ^ p[i]) * 0x100000001b3ull;
        b_ = (b_ + p[i] + 1) * 0xff51afd7ed558ccdull;
        b_ ^= b_ >> 29;
    }
}

std::uint64_t PaintRecord::fingerprint() const {
    const std::uint64_t v = a_ ^ (b_ * 0xc4ceb9fe1a85ec53ull);
    return v == 0 ? 1 : v;
}

HFONT uiFont(int size, bool bold, bool mono) {
    static std::map<int, HFONT> cache;
    const int s = std::max(1, size);
    return cachedFont(cache, s * 4 + (mono ? 2 : 0) + (bold ? 1 : 0), s, bold, mono ? L"Consolas" : L"Segoe UI");
}

HFONT serifFont(int size, bool bold) {
    static std::map<int, HFONT> cache;
    const int s = std::max(1, size);
    return cachedFont(cache, s * 2 + (bold ? 1 : 0), s, bold, L"Georgia");
}

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(0, n)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(0, n)), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The font to draw `text` with: `font` itself, or, when it lacks glyphs the
// text needs (Chinese in a Latin face where the system links no CJK face to
// it), the same size and weight in "Microsoft YaHei".
HFONT fontWithGlyphs(HDC dc, HFONT font, const std::wstring& text) {
    bool wide = false;
    for (wchar_t c : text) wide = wide || c >= 0x2E80;
    if (!wide) return font;
    HGDIOBJ old = SelectObject(dc, font);
    std::vector<WORD> glyphs(text.size());
    const DWORD n = GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    bool missing = n == GDI_ERROR;
    for (size_t i = 0; !missing && i < glyphs.size(); ++i) missing = glyphs[i] == 0xFFFF && text[i] >= 0x2E80;
    if (!missing) return font;
    static std::map<HFONT, HFONT> fallbacks;
    std::lock_guard<std::mutex> lock(fontLock);
    auto it = fallbacks.find(font);
    if (it != fallbacks.end()) return it->second;
    LOGFONTW lf{};
    GetObjectW(font, sizeof lf, &lf);
    wcscpy_s(lf.lfFaceName, L"Microsoft YaHei");
    HFONT fallback = CreateFontIndirectW(&lf);
    fallbacks[font] = fallback != nullptr ? fallback : font;
    return fallbacks[font];
}

void drawText(HDC dc, HFONT font, int x, int y, const std::string& utf8, COLORREF colour) {
    if (recorded('t', font, x, y, colour, utf8)) return;
    std::wstring text = widen(utf8);
    if (text.size() > 1024) text.resize(1024);
    if (text.empty()) return;
    HGDIOBJ old = SelectObject(dc, fontWithGlyphs(dc, font, text));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
    SelectObject(dc, old);
}

int measureText(HDC dc, HFONT font, const std::string& utf8) {
    const std::wstring text = widen(utf8);
    if (text.empty()) return 0;
    HGDIOBJ old = SelectObject(dc, fontWithGlyphs(dc, font, text));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(std::min<size_t>(text.size(), 1024)), &size);
    SelectObject(dc, old);
    return size.cx;
}

std::string fitText(HDC dc, HFONT font, const std::string& utf8, int maxWidth) {
    return fitTextBy([&](const std::string& t) { return measureText(dc, font, t); }, utf8, maxWidth);
}

std::vector<std::string> wrapText(HDC dc, HFONT font, const std::string& utf8, int maxLines, int maxWidth) {
    return wrapTextBy([&](const std::string& t) { return measureText(dc, font, t); }, utf8, maxWidth, maxLines);
}

void fillRect(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    if (recorded('f', left, top, right, bottom, colour)) return;
    if (right <= left || bottom <= top) return;
    HBRUSH brush = CreateSolidBrush(colour);
    RECT r{left, top, right, bottom};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void ensureGdiplus() {
    static std::once_flag once;
    std::call_once(once, [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
    });
}

std::uint32_t argb(COLORREF c, int alpha) {
    return (static_cast<std::uint32_t>(std::clamp(alpha, 0, 255)) << 24) | (GetRValue(c) << 16) | (GetGValue(c) << 8) |
           GetBValue(c);
}

PaintSession::PaintSession(HDC dc) {
    if (recordingOnly()) return;  // nothing is drawn
    ensureGdiplus();
    if (sessionGraphics != nullptr) return;  // an outer session serves
    graphics_ = new Gdiplus::Graphics(dc);
    prepare(*static_cast<Gdiplus::Graphics*>(graphics_));
    sessionGraphics = static_cast<Gdiplus::Graphics*>(graphics_);
    sessionDc = dc;
}

PaintSession::~PaintSession() {
    if (graphics_ == nullptr) return;
    auto* g = static_cast<Gdiplus::Graphics*>(graphics_);
    g->Flush(Gdiplus::FlushIntentionSync);
    sessionGraphics = nullptr;
    sessionDc = nullptr;
    delete g;
}

void roundRect(HDC dc, int left, int top, int right, int bottom, int radius, COLORREF fill, COLORREF border) {
    if (recorded('r', left, top, right, bottom, radius, fill, border)) return;
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) return;
    radius = std::max(1, std::min(radius, std::min(w, h) / 2));
    if (static_cast<long long>(w) * h > 60000) {
        HBRUSH brush = CreateSolidBrush(fill);
        HPEN pen = CreatePen(PS_SOLID, 1, border);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        RoundRect(dc, left, top, right, bottom, 2 * radius, 2 * radius);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(brush);
        DeleteObject(pen);
        return;
    }
    ensureGdiplus();
    AaGraphics a(dc);
    Gdiplus::GraphicsPath path;
    const float d = 2.0f * radius;
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    const float r = static_cast<float>(right - 1), b = static_cast<float>(bottom - 1);
    path.AddArc(l, t, d, d, 180, 90);
    path.AddArc(r - d, t, d, d, 270, 90);
    path.AddArc(r - d, b - d, d, d, 0, 90);
    path.AddArc(l, b - d, d, d, 90, 90);
    path.CloseFigure();
    Gdiplus::SolidBrush brush(toColor(argb(fill)));
    a.graphics().FillPath(&brush, &path);
    Gdiplus::Pen pen(toColor(argb(border)), 1.0f);
    a.graphics().DrawPath(&pen, &path);
}

void aaBezier(HDC dc, const POINT (&p)[4], float width, std::uint32_t colour) {
    if (recorded('b', p, width, colour)) return;
    ensureGdiplus();
    AaGraphics a(dc);
    Gdiplus::Pen pen(toColor(colour), width);
    pen.SetStartCap(Gdiplus::LineCapRound);
    pen.SetEndCap(Gdiplus::LineCapRound);
    a.graphics().DrawBezier(&pen, Gdiplus::Point(p[0].x, p[0].y), Gdiplus::Point(p[1].x, p[1].y), Gdiplus::Point(p[2].x, p[2].y),
                   Gdiplus::Point(p[3].x, p[3].y));
}

void aaLine(HDC dc, float x0, float y0, float x1, float y1, float width, std::uint32_t colour) {
    if (recorded('l', x0, y0, x1, y1, width, colour)) return;
    ensureGdiplus();
    AaGraphics a(dc);
    Gdiplus::Pen pen(toColor(colour), width);
    pen.SetStartCap(Gdiplus::LineCapRound);
    pen.SetEndCap(Gdiplus::LineCapRound);
    a.graphics().DrawLine(&pen, x0, y0, x1, y1);
}

void aaDisc(HDC dc, float cx, float cy, float radius, std::uint32_t fill, std::uint32_t outline, float outlineWidth) {
    if (recorded('d', cx, cy, radius, fill, outline, outlineWidth)) return;
    ensureGdiplus();
    AaGraphics a(dc);
    Gdiplus::SolidBrush brush(toColor(fill));
    a.graphics().FillEllipse(&brush, cx - radius, cy - radius, 2 * radius, 2 * radius);
    if (outlineWidth > 0) {
        Gdiplus::Pen pen(toColor(outline), outlineWidth);
        a.graphics().DrawEllipse(&pen, cx - radius, cy - radius, 2 * radius, 2 * radius);
    }
}

void aaRing(HDC dc, float cx, float cy, float radius, float width, std::uint32_t colour) {
    if (recorded('o', cx, cy, radius, width, colour)) return;
    ensureGdiplus();
    AaGraphics a(dc);
    Gdiplus::Pen pen(toColor(colour), width);
    a.graphics().DrawEllipse(&pen, cx - radius, cy - radius, 2 * radius, 2 * radius);
}

void aaRectOutline(HDC dc, float x, float y, float w, float h, float width, std::uint32_t colour) {
    if (recorded('q', x, y, w, h, width, colour)) return;
    ensureGdiplus();
    AaGraphics a(dc);
    Gdiplus::Pen pen(toColor(colour), width);
    a.graphics().DrawRectangle(&pen, x, y, w, h);
}

void aaPolygon(HDC dc, const std::vector<FPoint>& points, std::uint32_t fill, std::uint32_t outline, float outlineWidth) {
    if (points.size() < 3) return;
    if (activeRecord != nullptr) {
        recorded('p', points.size(), fill, outline, outlineWidth);
        activeRecord->fold(points.data(), points.size() * sizeof(FPoint));
        if (recordingOnly()) return;
    }
    ensureGdiplus();
    AaGraphics a(dc);
    std::vector<Gdiplus::PointF> p;
    for (const FPoint& q : points) p.emplace_back(q.x, q.y);
    if (outlineWidth > 0 && (outline >> 24) != 0) {
        Gdiplus::Pen pen(toColor(outline), outlineWidth);
        pen.SetLineJoin(Gdiplus::LineJoinRound);
        a.graphics().DrawPolygon(&pen, p.data(), static_cast<INT>(p.size()));
    }
    if ((fill >> 24) != 0) {
        Gdiplus::SolidBrush brush(toColor(fill));
        a.graphics().FillPolygon(&brush, p.data(), static_cast<INT>(p.size()));
    }
}

void dashedLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    if (recorded('-', x0, y0, x1, y1, colour)) return;
    HPEN pen = CreatePen(PS_DASH, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    SetBkMode(dc, TRANSPARENT);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
    DeleteObject(pen);
}

}  // namespace zel
