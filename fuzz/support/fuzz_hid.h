// What the HID fuzz targets share in making up the fake HID host side from their input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/fake_hid.h"

namespace cartdump::fuzz {

// Sets the interface's four failures from one input byte: each when both of its two bits are set,
// so that each comes about one time in four.
inline void set_interface_faults(test::FakeHidInterface& entry, uint8_t faults) {
  entry.path_fails = (faults & 0x11) == 0x11;
  entry.open_fails = (faults & 0x22) == 0x22;
  entry.attributes_fail = (faults & 0x44) == 0x44;
  entry.caps_fail = (faults & 0x88) == 0x88;
}

// The fake HID host side from the input, answering from a script: up to max_interfaces interfaces
// with the paths "0", "1", ..., each with its ids and usages as consume_ids reads them, the first
// enumeration that lists it (1 to max_listed_from) and its failures; then whether the set of
// interfaces can be had at all, and the host's error code and text (up to max_error_text bytes).
template <typename ConsumeIds>
void consume_hid_host(FuzzedDataProvider& in, size_t max_interfaces, int max_listed_from, size_t max_error_text,
                      ConsumeIds consume_ids) {
  test::FakeHid& hid = test::fake_hid();
  hid.answers = test::FakeHidAnswers::script;
  const size_t interfaces = in.ConsumeIntegralInRange<size_t>(0, max_interfaces);
  for (size_t i = 0; i < interfaces; ++i) {
    test::FakeHidInterface s;
    s.path = std::to_string(i);
    consume_ids(s);
    s.listed_from = in.ConsumeIntegralInRange<int>(1, max_listed_from);
    set_interface_faults(s, in.ConsumeIntegral<uint8_t>());
    hid.interfaces.push_back(s);
  }
  hid.set_unavailable = in.ConsumeIntegral<uint8_t>() == 0xA5;
  hid.error_code = in.ConsumeIntegral<long>();
  hid.error_text = in.ConsumeRandomLengthString(max_error_text);
}

}  // namespace cartdump::fuzz
