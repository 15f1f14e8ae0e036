// The name a dump takes in a folder (-o DIR/): the name the image is known by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/catalogue_source.h"
#include "app/image_scanner.h"
#include "rom/byte_order.h"

namespace cartdump {

// The most bytes of a name's stem, so that the extension, a number and the partial file's suffix
// still fit the 255 bytes that file systems allow a name.
inline constexpr size_t kMostStemBytes = 200;

// The extension of an image file in the byte order written: ".z64" big-endian, ".v64"
// byte-swapped, ".n64" little-endian, word-swapped or no order at all.
const char* image_extension(RomByteOrder order);

// text made fit for the stem of a file name on Windows and on Linux alike: valid UTF-8 (U+FFFD for
// what is not), control characters (C0, DEL, C1) and the characters either system forbids in a name
// (< > : " / \ | ? *) as '_', blanks at either end left out, a name that Windows keeps for a device
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case and before any dot) given a '_',
// and at most kMostStemBytes bytes, cut between characters. Empty when nothing is left.
std::string fit_file_stem(std::string_view text);

// What an image may be named by, best first: the DAT's rom name (its ".z64", ".v64" or ".n64"
// left off), the catalogue's name, "<title> (<game id>, v<version>)" from the header. An empty one
// is not there.
struct ImageNames {
  std::string dat_rom;
  std::string catalogue;
  std::string header;
};

// The file name of an image of size bytes written in this order: the first of names that is left
// with a stem once made fit, else "Dump<N>M" (N MiB), and the extension of the order.
std::string image_file_name(const ImageNames& names, uint32_t size, RomByteOrder written);

// The names the sources and the image's header give the image the scanner has seen: the rom name of
// the DATs' verdict (or of their first match when none is good), the catalogue's name for its MD5,
// the header's.
ImageNames image_names(const ProofSources& sources, const ImageScanner& scanner);

}  // namespace cartdump
