// Moving the state blob's text through a host's IBStream: written in bounded
// pieces, read in 8 KiB pieces with one rewind when the text does not start
// where it should.
#pragma once

#include <cstddef>
#include <string>

namespace vst3 {
class IBStream;
}

namespace zel {

// Pieces written at most per call, and at most how many.
constexpr std::size_t kStreamWritePiece = 0x40000;
constexpr std::size_t kStreamWritePieces = 65535;
// Pieces read per call, and at most how many per pass.
constexpr std::size_t kStreamReadPiece = 8192;
constexpr std::size_t kStreamReadPieces = 65536;
// The longest text accepted from a stream; a longer one is refused whole.
constexpr std::size_t kMaxStreamText = 32u * 1024u * 1024u;

// Writes `text` through the stream; empty text counts as success. False when
// the stream takes fewer bytes than offered.
bool writeStreamText(vst3::IBStream& stream, const std::string& text);

// Reads from the current position until the stream runs dry. Text that is
// empty or does not begin with "{" is dropped and the stream is read once more
// from position 0; if that does not begin with "{" either, the result is empty
// (and the stream is left at 0). Also empty when the text is over kMaxStreamText.
std::string readStreamText(vst3::IBStream& stream);

}  // namespace zel
