#include "app/report_json.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "app/dump.h"
#include "app/report_fields.h"
#include "app/text.h"

namespace cartdump {
namespace {

using Json = nlohmann::ordered_json;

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

Json nullable(bool present, Json value) { return present ? std::move(value) : Json(nullptr); }

Json nullable_text(const char* text) { return text != nullptr ? Json(text) : Json(nullptr); }

}  // namespace

std::string report_json(const RomReport& report, const CatalogueSource& catalogue, const DumpOutcome* dump) {
  const RomHeader& header = report.header;
  const RomCheck& check = report.check;
  const bool header_present = report.has_header != 0;
  const bool computed = check.computed_family != RomChecksumFamily::none;
  Json json;
  json["size"] = report.size;
  json["byte_order"] = nullable(report.order != RomByteOrder::unknown, rom_byte_order_name(report.order));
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
  json["checksum_ok"] = nullable(check.state != RomCheckState::too_short, check.state == RomCheckState::matches);
  json["crc32"] = hex_word(report.hashes.crc32);
  json["md5"] = hex_bytes(report.hashes.md5);
  json["sha1"] = hex_bytes(report.hashes.sha1);
  json["sha256"] = hex_bytes(report.hashes.sha256);
  json["catalogue"] = nullptr;
  if (const RomCatalogueEntry* entry = matched_entry(report, catalogue)) {
    json["catalogue"] = Json{
        {"name", valid_utf8(entry->name)},
        {"status", rom_status_name(report.catalogue.status)},
        {"save_type", nullable((entry->fields & kRomFieldSaveType) != 0, valid_utf8(entry->save_type))},
        {"matched_by", report.catalogue.by == RomMatchKind::md5 ? "md5" : "crc"},
    };
  }
  if (dump != nullptr) {
    const SizeEvidence& evidence = dump->size_evidence;
    json_put_path(json, "output", dump->output);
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
      json["proven_by"] = Json{{"source", dump->proof.source}, {"name", valid_utf8(dump->proof.name)}};
    }
    json["verified"] = dump->verified == Verified::read_twice;
    json["reread_chunks"] = dump->reread_chunks;
    json["unstable"] = dump->unstable;
  }
  return json.dump(2);
}

}  // namespace cartdump
