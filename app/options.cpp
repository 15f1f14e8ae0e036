/*
 * Builds n64dump's command line with CLI11, each option writing straight into its Options field
 * and carrying a help group and the options it excludes. HelpFormatter lays out the help in fixed
 * groups, wrapped at kHelpWidth, and lists every exclusion once at the end. parse_options returns
 * 0 after printing the help or the version, and 2 after a parse error, with the message in
 * usage_error and the help on stderr. Otherwise it returns kOptionsRun once info and
 * catalogue_given have been set from the counts. When --json is in argv, a help or version text is
 * kept for the JSON object.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "cartdump_version.h"

namespace cartdump {
namespace {

constexpr const char* kDescription =
    "Dumps the N64 cartridge in the reader to a file, or reports on an image file, and tells what the\n"
    "image is: its header, its boot-code checksum, its hashes and what the cartridge catalogue and the\n"
    "DAT files know of it. Without arguments it dumps 16 MiB to Dump16M.n64 as it always has.\n"
    "A dump reads the cartridge twice and compares, unless the catalogue or a DAT lists the image as a\n"
    "good dump.\n"
    "Exit status: 0 success, 1 failure, 2 usage error, 3 the image is suspect.\n";

constexpr const char* kExamples =
    "Examples:\n"
    "  n64dump                          dump 16 MiB to Dump16M.n64, as it always has\n"
    "  n64dump -o game.z64 --z64        dump, sized and verified, in big-endian order\n"
    "  n64dump --info game.v64 --json   report on an image file as JSON\n"
    "  n64dump --devices                show why the reader is not found\n"
    "\n"
    "The manual: man n64dump, or docs/n64dump.md.\n";

// The help's groups, in the order they are shown; options in no group of these follow them, under
// their own group's name, before "Other".
constexpr const char* kGroupDump = "Dump";
constexpr const char* kGroupReport = "Report";
constexpr const char* kGroupCatalogues = "Catalogues";
constexpr const char* kGroupOther = "Other";
constexpr std::size_t kHelpWidth = 80;    // the help's lines are wrapped to this
constexpr std::size_t kNameColumn = 24;   // where an option's description starts

// Appends text to out, wrapped at kHelpWidth at spaces, every line after the first indented by
// indent columns; the first line starts at column `column`.
void append_wrapped(std::string& out, std::string_view text, std::size_t column, std::size_t indent) {
  while (!text.empty()) {
    // room is at least 1, so a column already past the width still moves the text along instead of
    // looping without progress.
    const std::size_t room = kHelpWidth > column ? kHelpWidth - column : 1;
    std::size_t cut = text.size();
    if (cut > room) {
      // Breaks at the last space within room. When none is found, or only a leading one, it breaks
      // at the first space further on, so an over-long word overflows the line instead of being
      // split.
      cut = text.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) cut = text.find(' ');
      if (cut == std::string_view::npos) cut = text.size();
    }
    out.append(text.substr(0, cut));
    out.push_back('\n');
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // Indents only when more text follows, so the last line never ends in a run of blanks.
    if (!text.empty()) out.append(indent, ' ');
    column = indent;
  }
}

// "-o, --output FILE": the option's names and the name of its value.
std::string option_names(const CLI::Option* option) {
  std::string names;
  // Short names come first, then long ones, each with its dashes, joined by ", ".
  for (const std::string& name : option->get_snames()) names += (names.empty() ? "-" : ", -") + name;
  for (const std::string& name : option->get_lnames()) names += (names.empty() ? "--" : ", --") + name;
  // Flags have a type size of 0, so only options that take a value show its name, such as FILE.
  if (option->get_type_size() != 0 && !option->get_type_name().empty()) names += " " + option->get_type_name();
  return names;
}

// The help: the description, the usage, the options by group, one entry each, the options that
// exclude each other said once at the end (not under every option), and the examples.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override {
    std::string out = app->get_description() + "\nUsage: " + name + " [OPTIONS]\n";
    std::vector<std::string> groups{kGroupDump, kGroupReport, kGroupCatalogues};
    // Groups beyond the three fixed ones follow in the order CLI11 gives them; the empty group
    // name is skipped, since CLI11 hides options that have it, and Other is held back to come
    // last.
    for (const std::string& group : app->get_groups()) {
      if (!group.empty() && group != kGroupOther && std::find(groups.begin(), groups.end(), group) == groups.end())
        groups.push_back(group);
    }
    groups.emplace_back(kGroupOther);
    for (const std::string& group : groups) {
      auto options = app->get_options([&](const CLI::Option* o) { return o->get_group() == group; });
      // --help and --version last, whenever the options of their group were added
      std::stable_partition(options.begin(), options.end(), [&](const CLI::Option* o) {
        return o != app->get_help_ptr() && o->get_name() != "--version";
      });
      if (options.empty()) continue;
      out += "\n" + group + ":\n";
      for (const CLI::Option* option : options) {
        std::string line = "  " + option_names(option);
        // Names that leave no two blanks before kNameColumn put the description on a line of its
        // own; "  -o, --output FILE" is 19 columns, so it is padded to 24 instead.
        if (line.size() + 2 > kNameColumn) {
          line += "\n";
          line.append(kNameColumn, ' ');
        } else {
          line.append(kNameColumn - line.size(), ' ');
        }
        out += line;
        append_wrapped(out, option->get_description(), kNameColumn, kNameColumn);
      }
    }
    out += exclusions(app);
    out += "\n" + app->get_footer();
    return out;
  }

 private:
  // "Not together:" and one line per option that excludes others, the one that excludes the most
  // first, each pair of options said once; "" when no option excludes another.
  static std::string exclusions(const CLI::App* app) {
    const auto options = app->get_options();
    std::vector<std::pair<const CLI::Option*, const CLI::Option*>> pairs;
    // Each unordered pair is kept once, whichever of the two lists the other in get_excludes;
    // const_cast is needed only because those sets hold non-const pointers.
    for (std::size_t i = 0; i < options.size(); ++i) {
      for (std::size_t j = i + 1; j < options.size(); ++j) {
        const auto& excluded = options[i]->get_excludes();
        if (excluded.count(const_cast<CLI::Option*>(options[j])) != 0 ||
            options[j]->get_excludes().count(const_cast<CLI::Option*>(options[i])) != 0)
          pairs.emplace_back(options[i], options[j]);
      }
    }
    if (pairs.empty()) return "";
    std::string out = "\nNot together:\n";
    // Each round picks the option in the most remaining pairs (the earliest on a tie), names its
    // partners in added order and drops those pairs. Here --devices comes first with nine
    // partners, then --info with the five dump options left, then --verify with --no-verify.
    while (!pairs.empty()) {
      const CLI::Option* most = nullptr;
      std::size_t most_count = 0;
      for (const CLI::Option* option : options) {
        const auto count = static_cast<std::size_t>(std::count_if(pairs.begin(), pairs.end(), [&](const auto& p) {
          return p.first == option || p.second == option;
        }));
        if (count > most_count) {
          most = option;
          most_count = count;
        }
      }
      std::string line = "  " + most->get_name() + " excludes";
      const char* separator = " ";
      for (const CLI::Option* option : options) {
        const auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) {
          return (p.first == most && p.second == option) || (p.first == option && p.second == most);
        });
        if (pair == pairs.end()) continue;
        line += separator + option->get_name();
        separator = ", ";
        pairs.erase(pair);
      }
      // Continuation lines are indented by 4 under the option's name.
      append_wrapped(out, line, 0, 4);
    }
    return out;
  }
};

constexpr uint32_t kMostMiB = 64;

// --size: "auto", or a whole number of MiB from 1 to 64 (0 stands for auto). "" or what is wrong.
std::string read_size(const std::string& text, uint32_t& size_mib) {
  if (text == "auto") {
    size_mib = 0;
    return "";
  }
  // At most two digits, so stoul never throws or overflows here; "0", "00", "65", "" and "abc" all
  // reach n outside 1 to 64 and get the message.
  const bool digits = !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long n = digits ? std::stoul(text) : 0;
  // CLI11 treats a non-empty string returned from a check as the error message and an empty one as
  // a pass.
  if (n < 1 || n > kMostMiB) return "--size takes auto or a whole number of MiB from 1 to 64: " + text;
  size_mib = static_cast<uint32_t>(n);
  return "";
}

void print_text(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushed at once so that the text is out before anything the run prints after it.
  std::fflush(stream);
}

}  // namespace

const char* version_text() { return "n64dump " CARTDUMP_VERSION_TEXT; }

int parse_options(int argc, const char* const* argv, Options& options) {
  CLI::App app(kDescription, "n64dump");
  app.formatter(std::make_shared<HelpFormatter>());
  app.footer(kExamples);
  // Help and version are moved into Other so that they are shown with it, after the other groups.
  app.get_help_ptr()->description("Print this help and exit")->group(kGroupOther);
  app.set_version_flag("--version", version_text(), "Print the version and exit")->group(kGroupOther);
  CLI::Option* info = app.add_option("--info", options.info_file, "Report on an image file, any byte order; no device")
                          ->type_name("FILE")
                          ->group(kGroupReport);
  app.add_option("-o,--output", options.output,
                 "File, default Dump<N>M.n64; DIR/: named after its match")
      ->type_name("FILE")
      ->excludes(info)
      ->group(kGroupDump);
  app.add_flag("--z64", options.z64, "Write the image big-endian (default name Dump<N>M.z64)")
      ->excludes(info)
      ->group(kGroupDump);
  std::string size = "auto";
  // The check both validates and stores: options.size_mib is written only while --size is being
  // parsed, so it is left as it was when --size is not given.
  app.add_option("--size", size, "MiB to dump, 1 to 64, or auto (default): find the end")
      ->type_name("N|auto")
      ->check([&](const std::string& text) { return read_size(text, options.size_mib); })
      ->excludes(info)
      ->group(kGroupDump);
  CLI::Option* verify = app.add_flag("--verify", options.verify,
                                     "Read twice even when a catalogue or DAT proves it")
                            ->excludes(info)
                            ->group(kGroupDump);
  app.add_flag("--no-verify", options.no_verify, "Read each chunk once: no second pass, no proof")
      ->excludes(info)
      ->excludes(verify)
      ->group(kGroupDump);
  app.add_flag("--json", options.json, "The report as one JSON object on stdout; text on stderr")
      ->group(kGroupReport);
  CLI::Option* catalogue =
      app.add_option("--catalogue", options.catalogue, "The catalogue (mupen64plus ini) to look the image up in")
          ->type_name("FILE")
          ->group(kGroupCatalogues);
  // Each --dat takes one file, and take_all keeps the files of every occurrence instead of only
  // the last.
  CLI::Option* dat = app.add_option("--dat", options.dats,
                                    "A DAT file (Logiqx XML or ClrMamePro); repeatable")
                         ->type_name("FILE")
                         ->expected(1)
                         ->take_all()
                         ->group(kGroupCatalogues);
  CLI::Option* report = app.add_flag("--report", options.report, "Also write the report beside the image, as <image>.txt")
                            ->group(kGroupReport);
  // The options added before it are excluded through their pointers, and the rest by name, which
  // CLI11 looks up among the options already added.
  app.add_flag("--devices", options.devices, "Show what discovery sees, step by step; no dump")
      ->excludes(info)
      ->excludes(catalogue)
      ->excludes(dat)
      ->excludes(report)
      ->excludes("--output")
      ->excludes("--z64")
      ->excludes("--size")
      ->excludes("--verify")
      ->excludes("--no-verify")
      ->group(kGroupOther);

  // --json is looked for in argv itself where the parse ends early.
  const auto json_asked = [&] {
    // A parse that ends by throwing never sets options.json, so argv itself is searched, skipping
    // the program name.
    for (int k = 1; k < argc; ++k) {
      if (std::string_view(argv[k]) == "--json") return true;
    }
    return false;
  };
  // The help or the version: on stdout, or with --json on stderr and kept for the JSON object.
  const auto answer = [&](const char* key, const std::string& text) {
    // Help and version still return 0; with --json the text goes to stderr, so that stdout is left
    // for the JSON object.
    options.json = json_asked();
    if (options.json) {
      options.answer_key = key;
      options.answer_text = text;
    }
    print_text(options.json ? stderr : stdout, text);
    return 0;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CLI11 ends the parse for --help and --version by throwing these, before any check on the
    // remaining options.
    return answer("help", app.help());
  } catch (const CLI::CallForVersion&) {
    return answer("version", std::string(version_text()) + "\n");
  } catch (const CLI::ParseError& error) {
    // The error's text goes both to usage_error and, followed by the full help, to stderr; 2 is
    // the usage-error status that kDescription lists.
    options.usage_error = error.what();
    options.json = json_asked();
    print_text(stderr, std::string("n64dump: ") + error.what() + "\n" + app.help());
    return 2;
  }
  // count() reflects the parse only once app.parse has returned, so these are set after it.
  options.info = info->count() > 0;
  options.catalogue_given = catalogue->count() > 0;
  return kOptionsRun;
}

}  // namespace cartdump
