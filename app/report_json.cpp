/*
 * Serialises the report as a nlohmann ordered_json object, so keys come out in the order they are
 * set. Values that cannot be known, such as header fields without a header, computed words without
 * a computation, or a catalogue without a match, are written as null rather than left out. As a
 * result, the header and catalogue keys are always present. Dump keys are added only when a dump
 * is given. Each DAT file is listed with the findings that came from it.
 */
#include "app/report_json.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "app/dump.h"
#include "app/report_fields.h"
#include "app/text.h"

namespace cartdump {
namespace {

using Json = nlohmann::ordered_json;

// limit, and any value outside the enum, falls through to "limit" after the switch; verified_name
// treats not_verified in the same way.
const char* size_rule_name(SizeRule rule) {
  switch (rule) {
    case SizeRule::asked:
      return "asked";
    case SizeRule::mirror:
      return "mirror";
    case SizeRule::open_bus:
      return "open_bus";
    case SizeRule::limit:
      break;
  }
  return "limit";
}

const char* verified_name(Verified verified) {
  switch (verified) {
    case Verified::read_twice:
      return "read_twice";
    case Verified::proven:
      return "proven";
    case Verified::not_verified:
      break;
  }
  return "not_verified";
}

// The value is built in every case; when present is false it is thrown away for null.
Json nullable(bool present, Json value) { return present ? std::move(value) : Json(nullptr); }

Json nullable_text(const char* text) { return text != nullptr ? Json(text) : Json(nullptr); }

// Any format other than logiqx is named "clrmamepro".
const char* format_name(DatFormat format) { return format == DatFormat::logiqx ? "logiqx" : "clrmamepro"; }

// Each DAT read or not, with its matches.
Json dats_json(const DatReport* dats) {
  Json array = Json::array();
  if (dats == nullptr || dats->sources == nullptr) return array;
  const std::vector<DatFile>& files = dats->sources->files;
  for (size_t f = 0; f < files.size(); ++f) {
    const DatFile& file = files[f];
    Json matches = Json::array();
    // Every finding is scanned once per file and kept under the file whose index it carries, in
    // the findings' order.
    for (size_t i = 0; i < dats->findings.matches.size(); ++i) {
      const DatFound& found = dats->findings.matches[i];
      if (found.file != f) continue;
      const DatRom& rom = found_rom(*dats->sources, found);
      matches.push_back(Json{
          {"game", valid_utf8(found_game(*dats->sources, found).name)},
          {"rom", valid_utf8(rom.name)},
          {"status", valid_utf8(found_status(rom))},
          {"matched_by", dat_match_kind_name(found.match.by)},
          {"byte_order", rom_byte_order_name(found.match.order)},
          {"verdict", static_cast<int>(i) == dats->findings.verdict},
      });
    }
    // A loaded file has a null problem; an unloaded one has a null format, name and version.
    array.push_back(Json{
        {"path", valid_utf8(file.path)},
        {"format", nullable(file.loaded, format_name(file.dat.format))},
        {"name", nullable(file.loaded, valid_utf8(file.dat.name))},
        {"version", nullable(file.loaded, valid_utf8(file.dat.version))},
        {"problem", nullable(!file.loaded, valid_utf8(file.problem))},
        {"matches", std::move(matches)},
    });
  }
  return array;
}

}  // namespace

std::string report_json(const RomReport& report, const CatalogueSource& catalogue, const DumpOutcome* dump,
                        const DatReport* dats) {
  const RomHeader& header = report.header;
  const RomCheck& check = report.check;
  const bool header_present = report.has_header != 0;
  const bool computed = check.computed_family != RomChecksumFamily::none;
  Json json;
  json["size"] = report.size;
  json["byte_order"] = nullable(report.order != RomByteOrder::unknown, rom_byte_order_name(report.order));
  // The title and the game id are built from a pointer and a length, not read up to a terminator.
  json["title"] = nullable(header_present, std::string(header.title, header.title_length));
  json["game_id"] = nullable(header_present, std::string(header.game_id, header.game_id_length));
  json["region"] = nullable(header_present, rom_region_name(header.region));
  json["version"] = nullable(header_present, header.version);
  json["cic"] = nullable_text(rom_cic_name(check.cic));
  json["checksum_family"] = nullable_text(rom_family_name(check.matched));
  json["crc1"] = nullable(header_present, hex_word(header.crc1));
  json["crc2"] = nullable(header_present, hex_word(header.crc2));
  json["crc1_computed"] = nullable(computed, hex_word(check.crc1_computed));
  json["crc2_computed"] = nullable(computed, hex_word(check.crc2_computed));
  // null when the image is too short to check; otherwise true only when the words match, so
  // differs gives false.
  json["checksum_ok"] = nullable(check.state != RomCheckState::too_short, check.state == RomCheckState::matches);
  json["crc32"] = hex_word(report.hashes.crc32);
  json["md5"] = hex_bytes(report.hashes.md5);
  json["sha1"] = hex_bytes(report.hashes.sha1);
  json["sha256"] = hex_bytes(report.hashes.sha256);
  json["catalogue"] = nullptr;
  // catalogue stays null unless the catalogue is loaded and the report holds an entry index of 0
  // or more.
  if (const RomCatalogueEntry* entry = matched_entry(report, catalogue)) {
    json["catalogue"] = Json{
        {"name", valid_utf8(entry->name)},
        {"status", rom_status_name(report.catalogue.status)},
        {"save_type", nullable((entry->fields & kRomFieldSaveType) != 0, valid_utf8(entry->save_type))},
        {"matched_by", report.catalogue.by == RomMatchKind::md5 ? "md5" : "crc"},
    };
  }
  json["dats"] = dats_json(dats);
  if (dump != nullptr) {
    const SizeEvidence& evidence = dump->size_evidence;
    json_put_path(json, "output", dump->output);
    // An empty output_taken means the first name was free, and it is written as null.
    if (dump->output_taken.empty()) {
      json["output_taken"] = nullptr;
    } else {
      json_put_path(json, "output_taken", dump->output_taken);
    }
    json["size_reason"] = size_reason(evidence.rule, dump->size);
    json["size_evidence"] = Json{
        {"rule", size_rule_name(evidence.rule)},
        {"chunks_compared", evidence.compared},
        {"sampled", evidence.sampled},
        {"reread", evidence.reread},
        {"extra_reads", evidence.extra_reads},
    };
    json["canaries"] = dump->canaries;
    json["verification"] = verified_name(dump->verified);
    json["proven_by"] = nullptr;
    if (dump->proof.proven()) {
      json["proven_by"] = Json{{"source", valid_utf8(dump->proof.source)}, {"name", valid_utf8(dump->proof.name)}};
    }
    // true only for read_twice; a proven image gives false here while verification says "proven".
    json["verified"] = dump->verified == Verified::read_twice;
    json["reread_chunks"] = dump->reread_chunks;
    json["asked_again"] = dump->asked_again;
    json["unstable"] = dump->unstable;
  }
  // Indented by two spaces per level, with no final line break.
  return json.dump(2);
}

}  // namespace cartdump
