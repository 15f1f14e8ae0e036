/*
 * Turns the discovery survey into the --devices report: aligned console lines for each HID
 * interface, each volume and the final choice, or one JSON object holding the same entries.
 * run_devices surveys first, then writes one form between console_output_watch and
 * console_output_finish, so that a failed write fails the run. Text from the device or the host
 * passes shown_text under the two policies below for the console, and valid_utf8 or json_put_path
 * for JSON.
 */
#include "app/devices.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/console.h"
#include "app/extended.h"
#include "app/text.h"
#include "link/device_state.h"
#include "link/drive_walk.h"

namespace cartdump {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kNoAnswer = "no answer to the name query";
constexpr const char* kNotDescribed = "its attributes or its top-level collection could not be read";
constexpr const char* kUdevHint =
    "hint: the udev rule 70-cartdump.rules lets the logged-in user open the reader; install it (the "
    "package does) and load it: udevadm control --reload-rules && udevadm trigger";

// The device's names reach the console as printable ASCII alone; the host's text (paths, mount
// points, labels, error texts) as printable UTF-8. Anything else is shown escaped.
constexpr TextPolicy kDeviceText = TextPolicy::ascii_only;
constexpr TextPolicy kHostText = TextPolicy::utf8_printable;

// The columns text takes: its characters, a UTF-8 sequence counting once.
size_t columns(std::string_view text) {
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (0xC3 0xA9) counts
  // as 1 and "ab" counts as 2.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Why an interface gives no name, or "" when it answered.
std::string hid_problem(const HidSurveyEntry& entry) {
  // Only not_opened falls through to the system's text; the other two failures have fixed reasons.
  switch (entry.status) {
    case HidSurveyStatus::answered:
      return "";
    case HidSurveyStatus::silent:
      return kNoAnswer;
    case HidSurveyStatus::not_described:
      return kNotDescribed;
    case HidSurveyStatus::not_opened:
      break;
  }
  // Without the line break that Windows ends its texts with.
  std::string reason(field_text(entry.error_text));
  while (!reason.empty() && std::strchr(" \t\r\n", reason.back()) != nullptr) reason.pop_back();
  // An empty text after trimming falls back to the number, for example "error 5".
  return reason.empty() ? "error " + std::to_string(entry.error_code) : reason;
}

// The root a dump would use, "HID " and the interface's path on the HID link, "" for none.
std::string chosen_text(const DiscoverySurvey& survey) {
  if (survey.link_kind == kLinkHid) {
    // A negative chosen_hid gives plain "HID"; otherwise it must index hid.
    return survey.chosen_hid < 0 ? "HID" : "HID " + std::string(field_text(survey.hid[static_cast<size_t>(survey.chosen_hid)].path));
  }
  if (survey.link_kind == kLinkDrive) {
    // This relies on chosen_volume indexing volumes whenever the drive link is chosen.
    return std::string(field_text(survey.volumes[static_cast<size_t>(survey.chosen_volume)].root));
  }
  return "";
}

void add_hid_lines(const DiscoverySurvey& survey, std::vector<ReportLine>& lines) {
  if (survey.hid.empty()) {
    lines.push_back({"HID", "none with the reader's ids (0483:5750)", ConsoleColor::current});
    return;
  }
  for (const HidSurveyEntry& entry : survey.hid) {
    const std::string path = shown_text(field_text(entry.path), kHostText);
    if (entry.status == HidSurveyStatus::answered) {
      lines.push_back({"HID", path + "  answers \"" + shown_text(field_text(entry.name), kDeviceText) + "\"", ConsoleColor::current});
      continue;
    }
    const bool refused = entry.status == HidSurveyStatus::not_opened;
    // Only a refused open is shown red; a silent or undescribed interface that did open keeps the
    // current colour.
    lines.push_back({"HID", path + (refused ? "  can not be opened: " : "  opened, but ") + shown_text(hid_problem(entry), kHostText),
                     refused ? ConsoleColor::error : ConsoleColor::current});
    // The hint follows each refused interface, so several refusals repeat it.
    if (entry.access_denied != 0) lines.push_back({"", kUdevHint, ConsoleColor::current});
  }
}

void add_volume_lines(const DiscoverySurvey& survey, std::vector<ReportLine>& lines) {
  if (survey.volumes.empty()) {
    lines.push_back({"Volume", "none: the host lists no volumes", ConsoleColor::current});
    return;
  }
  // Pads every root to the widest one in columns. With roots "D:\" (3) and "/media/x" (8), "D:\"
  // gains 5 spaces, so the later fields line up.
  size_t width = 0;
  for (const VolumeSurveyEntry& entry : survey.volumes) {
    width = std::max(width, columns(shown_text(field_text(entry.root), kHostText)));
  }
  for (const VolumeSurveyEntry& entry : survey.volumes) {
    std::string root = shown_text(field_text(entry.root), kHostText);
    // Cannot underflow, because width was taken over these same shown strings.
    root.append(width - columns(root), ' ');
    // Fixed volumes get no reader or name part, but their label is still appended below.
    std::string text = root + "  " + (entry.removable ? "removable, " : "fixed, not probed");
    if (entry.removable) {
      text += entry.reader ? "reader \"" + shown_text(field_text(entry.name), kDeviceText) + "\"" : "no identity block";
    }
    if (entry.has_label) text += ", label \"" + shown_text(field_text(entry.label), kHostText) + "\"";
    lines.push_back({"Volume", text, ConsoleColor::current});
  }
}

// Keeps absent fields as JSON null rather than an empty string, so the two cannot be confused.
Json text_or_null(bool present, std::string_view text) { return present ? Json(valid_utf8(text)) : Json(nullptr); }

}  // namespace

// Line order is HID interfaces, volumes, then exactly one Choice line.
std::vector<ReportLine> devices_lines(const DiscoverySurvey& survey) {
  std::vector<ReportLine> lines;
  add_hid_lines(survey, lines);
  add_volume_lines(survey, lines);
  const std::string chosen = shown_text(chosen_text(survey), kHostText);
  if (survey.link_kind == kLinkHid) {
    lines.push_back({"Choice", chosen + ": the reader as a HID device (the HID step comes before the volumes)",
                     ConsoleColor::notice});
  } else if (survey.link_kind == kLinkDrive) {
    lines.push_back({"Choice", chosen + ": the first removable volume with the reader's identity block",
                     ConsoleColor::notice});
  } else {
    lines.push_back({"Choice", "none: no reader found", ConsoleColor::error});
  }
  return lines;
}

std::string devices_json(const DiscoverySurvey& survey) {
  Json json;
  json["hid"] = Json::array();
  for (const HidSurveyEntry& entry : survey.hid) {
    const std::string problem = hid_problem(entry);
    Json item;
    json_put_path(item, "path", field_text(entry.path));
    item["name"] = text_or_null(entry.status == HidSurveyStatus::answered, field_text(entry.name));
    item["error"] = text_or_null(!problem.empty(), problem);
    json["hid"].push_back(item);
  }
  json["volumes"] = Json::array();
  for (const VolumeSurveyEntry& entry : survey.volumes) {
    Json item;
    json_put_path(item, "root", field_text(entry.root));
    item["removable"] = entry.removable != 0;
    item["reader"] = entry.reader != 0;
    item["name"] = text_or_null(entry.reader != 0, field_text(entry.name));
    item["label"] = text_or_null(entry.has_label != 0, field_text(entry.label));
    json["volumes"].push_back(item);
  }
  // A zero link_kind means no link was chosen; otherwise chosen_text names the root.
  if (survey.link_kind != 0) {
    json_put_path(json, "chosen", chosen_text(survey));
  } else {
    json["chosen"] = nullptr;
    // The run fails: the object says so as every failed run's object does.
    json["error"] = {{"code", kExitFailure}, {"message", "No reader found"}};
  }
  // Indents by 2 with no final newline; run_devices appends one before writing.
  return json.dump(2);
}

int run_devices(bool json) {
  const int found = survey_devices();
  // A failed volume walk is reported, but the run still shows whatever the survey found.
  if (const char* problem = drive_walk_problem(); problem[0] != '\0') {
    print_error("Can not list the host's volumes: %s.\n", shown_text(problem, kHostText).c_str());
  }
  console_output_watch();
  if (json) {
    const std::string text = devices_json(discovery_survey) + "\n";
    console_write_data(text.data(), static_cast<uint32_t>(text.size()));
  } else {
    print_report(devices_lines(discovery_survey));
  }
  // The list is the run's whole product: one lost fails the run.
  if (const int error = console_output_finish(); error != 0) {
    // Sends the message to the error stream rather than to the output that just failed.
    console_stream = ConsoleStream::error;
    print_error("The list could not be written to standard output: %s.\n", std::strerror(error));
    return kExitFailure;
  }
  // The exit status follows survey_devices: nonzero means a dump would find a reader.
  return found != 0 ? kExitSuccess : kExitFailure;
}

}  // namespace cartdump
