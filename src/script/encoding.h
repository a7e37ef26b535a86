#pragma once

// Text encodings as the embedded interpreter names them, and conversions between standard
// UTF-8 (what the rest of the program holds), UTF-16 code units (what string comparisons
// count) and the interpreter's own internal UTF-8 form.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::script {

// Decodes UTF-8 into UTF-16 code units. A byte that does not start a valid sequence reads as
// the Latin-1 character of that value, as the interpreter's UTF-8 decoder reads it.
std::u16string utf8ToUtf16(std::string_view s);

// Encodes UTF-16 as UTF-8; surrogate pairs become one four-byte sequence, a lone surrogate
// is kept as its three-byte form.
std::string utf16ToUtf8(std::u16string_view s);

// True when every byte sequence of s is well-formed UTF-8 (pure ASCII included).
bool isValidUtf8(std::string_view s);

// Rewrites s so that every invalid byte becomes the UTF-8 form of its Latin-1 character.
// Returns s unchanged when it is already valid.
std::string normalizeUtf8(std::string_view s);

// Converts the interpreter's internal form (NUL as C0 80, supplementary characters as two
// encoded surrogates) to standard UTF-8.
std::string fromTclUtf8(std::string_view s);

// A streaming decoder from an external encoding to standard UTF-8.
class Decoder
{
public:
    // nullptr and Tcl's message ("unknown encoding \"x\"") when the name is not known;
    // "binary" (or an empty name) reads every byte as the character of that value.
    static std::unique_ptr<Decoder> create(const std::string &name, std::string *error);
    virtual ~Decoder() = default;

    // Appends the decoded text of the bytes to out. An incomplete sequence at the end of
    // the bytes is kept for the next call; atEnd flushes it.
    virtual void decode(std::string_view bytes, bool atEnd, std::string &out) = 0;

    // True for UTF-8 itself, where callers may split lines on the raw bytes and
    // normalise each line (see normalizeUtf8) instead of decoding the stream.
    virtual bool isUtf8() const { return false; }

    // Whether decode may be called from a thread other than the one that created the
    // decoder. Decoders that go through the interpreter library say no.
    virtual bool threadSafe() const { return true; }
};

} // namespace kelvo::script
