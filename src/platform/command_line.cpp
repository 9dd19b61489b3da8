/*
 * Puts CLI11 behind one style of errors, help and exit statuses. ParseCommandLine scans the raw
 * arguments with OptionWithoutValue, lets CLI11 parse them, and turns what is thrown into one line
 * through GnuMessage and UsageFailure. GnuMessage goes by the wording of CLI11's messages as well
 * as by their types, so it depends on that wording staying the same. HouseFormatter lays out the
 * help, and StyleCommandLine attaches it to a command.
 */
#include "platform/command_line.h"

#include <charconv>
#include <cstdio>
#include <iostream>

namespace ostrel {
namespace {

// "-x", "--x": an option, where "-" (standard input) and "-5" (a number) are values.
bool LooksLikeOption(const std::string& arg) {
  // The size test keeps a lone "-" a value and guards arg[1]. "--" counts as an option here, so it
  // is not accepted as the value of the option before it.
  return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

std::string Quoted(const std::string& option) { return "option '" + option + "'"; }

// The text after "NAME: " in a CLI11 message whose name comes first.
std::string AfterName(const std::string& message, std::string* name) {
  std::size_t colon = message.find(": ");
  // Without a colon the name is left as it was, empty in GnuMessage, which uses that to tell that
  // the message names no option.
  if (colon == std::string::npos) return message;
  *name = message.substr(0, colon);
  return message.substr(colon + 2);
}

const CLI::App& Deepest(const CLI::App& app) {
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return *at;
}

std::string CommandNames(const CLI::App& app) {
  std::string names;
  // The filter that accepts everything asks for all declared subcommands; get_subcommands()
  // without one gives only those that were parsed.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!names.empty()) names += ", ";
    names += sub->get_name();
  }
  return names;
}

// The one-line message for a CLI11 parse error, as getopt-based programs word it.
std::string GnuMessage(const CLI::ParseError& e, const CLI::App& app) {
  const CLI::App& where = Deepest(app);
  const std::string message = e.what();
  std::string name;
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    std::string rest = AfterName(message, &name);
    if (rest.rfind("At Most", 0) == 0) return Quoted(name) + " is given twice";
    if (rest.find("missing") != std::string::npos) return Quoted(name) + " needs a value";
    if (name.empty() && message.rfind("Expected ", 0) == 0) return message;
    return Quoted(name) + ": " + rest;
  }
  if (dynamic_cast<const CLI::ValidationError*>(&e) || dynamic_cast<const CLI::ConversionError*>(&e)) {
    std::string rest = AfterName(message, &name);
    // The validators below return only the end of the sentence. "--port: wants a port from 1 to
    // 65535, not '0'" becomes "option '--port' wants a port from 1 to 65535, not '0'".
    return name.empty() ? message : Quoted(name) + " " + rest;
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    std::vector<std::string> extra = where.remaining(false);
    // When this command has no leftovers of its own, the last word of CLI11's message stands in.
    // If it holds no space, npos + 1 wraps to 0 and the whole message is taken.
    std::string first = extra.empty() ? message.substr(message.rfind(' ') + 1) : extra.front();
    if (first.size() > 1 && first[0] == '-') {
      // Cuts off an attached value: "--colour=red" is reported as "--colour".
      std::string option = first.substr(0, first.find('='));
      return "unrecognized option '" + option + "'";
    }
    // A leftover word is a surplus argument where the command has no subcommands, and a mistyped
    // command name where it has some.
    if (where.get_subcommands([](const CLI::App*) { return true; }).empty()) {
      return "unexpected argument '" + first + "'";
    }
    return "unknown command '" + first + "' (commands: " + CommandNames(where) + ")";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    if (message.rfind("A subcommand", 0) == 0) {
      // CLI11 checks for the required subcommand before it complains of leftovers, so a mistyped
      // command arrives here as a missing one. The leftover word tells the two cases apart.
      std::vector<std::string> extra = where.remaining(false);
      if (!extra.empty() && !LooksLikeOption(extra.front())) {
        return "unknown command '" + extra.front() + "' (commands: " + CommandNames(where) + ")";
      }
      return "a command is needed: " + CommandNames(where);
    }
    std::size_t at = message.find(" is required");
    if (at != std::string::npos) return Quoted(message.substr(0, at)) + " is required";
    return message;
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
    std::size_t at = message.find(" excludes ");
    if (at != std::string::npos) {
      // 10 is the length of " excludes " with both its spaces.
      return Quoted(message.substr(0, at)) + " and " + Quoted(message.substr(at + 10)) + " cannot be given together";
    }
  }
  return message;
}

// CLI11 takes the argument after an option that needs a value even when it is the next
// option ("--jmeno --prijmeni Novak" would name Mr "--prijmeni"); getopt's rule instead: an
// option given as "--name" followed by another option has no value. "--name=--x" still works.
// Returns the command whose option lacks its value, and the message; null when none does.
const CLI::App* OptionWithoutValue(const CLI::App& app, const std::vector<std::string>& args, std::string* message) {
  // Follows the subcommands along the line, so that each long option is looked up in the command
  // it was given to.
  const CLI::App* at = &app;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg.rfind("--", 0) == 0 && arg.find('=') == std::string::npos) {
      const CLI::Option* option = at->get_option_no_throw(arg);
      // Unknown options are left for CLI11 to report; an option whose expected minimum is 0 can
      // stand without a value.
      if (!option || option->get_expected_min() == 0) continue;
      if (i + 1 >= args.size() || LooksLikeOption(args[i + 1])) {
        *message = Quoted(arg) + " needs a value";
        return at;
      }
      // Steps over the value, or a value spelled like a subcommand would switch the lookup to that
      // subcommand.
      ++i;
    } else if (!LooksLikeOption(arg)) {
      auto named = at->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == arg; });
      if (!named.empty()) at = named.front();
    }
  }
  return nullptr;
}

// Help in 80 columns: each option's name and value in the left column, its meaning wrapped
// beside it; no CLI11 notes ("Excludes: ...") that the meaning says in words.
class HouseFormatter : public CLI::Formatter {
 public:
  static constexpr std::size_t kLeft = 28, kWidth = 80;

  HouseFormatter() { label("Subcommands", "Commands"); }

  // Paragraphs (parted by blank lines) refilled to the width.
  static std::string Reflow(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\n\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line;
      for (std::size_t at = start; at < end;) {
        std::size_t space = text.find_first_of(" \n", at);
        // The search can run past the paragraph's end, so the hit is cut back to it. A single line
        // break counts as a space, which lets the source text be broken anywhere.
        if (space == std::string::npos || space > end) space = end;
        const std::string word = text.substr(at, space - at);
        at = space + 1;
        if (word.empty()) continue;
        // Only a line that already has a word is ended, so a word longer than the width stands
        // whole on a line of its own.
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
          out += line + "\n";
          line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
      }
      out += line + "\n";
      // Skips the blank line between paragraphs. After the last one start lies beyond the text,
      // which ends the loop and adds no blank line.
      start = end + 2;
      if (start < text.size()) out += "\n";
    }
    return out;
  }

  std::string make_description(const CLI::App* app) const override {
    const std::string& text = app->get_description();
    return text.empty() ? "" : Reflow(text) + "\n";
  }

  std::string make_footer(const CLI::App* app) const override {
    const std::string& text = app->get_footer();
    return text.empty() ? "" : Reflow(text);
  }

  // Pads Left to column kLeft and wraps Text beside it. "--data-dir DIR" with its indent is 16
  // characters, so 12 spaces follow before the meaning.
  static std::string Columns(const std::string& left, const std::string& text) {
    std::string out = "  " + left;
    std::size_t at = out.size();
    // At least one space must fit before the meaning. A left part of 27 characters with its indent
    // still shares the line; one of 28 gets a line to itself.
    if (at + 1 > kLeft) {
      out += "\n";
      at = 0;
    }
    std::string word;
    bool first = true;
    auto flush = [&] {
      if (word.empty()) return;
      // The first word is exempt, so a very long one stays beside its option instead of leaving
      // that line without a meaning.
      if (!first && at + 1 + word.size() > kWidth) {
        out += "\n";
        at = 0;
      }
      // Below kLeft only at the start of a line, where padding is due; later words get a single
      // space.
      if (at < kLeft) {
        out.append(kLeft - at, ' ');
        at = kLeft;
      } else {
        out += ' ';
        ++at;
      }
      out += word;
      at += word.size();
      first = false;
      word.clear();
    };
    for (char c : text) {
      if (c == ' ' || c == '\n') {
        flush();
      } else {
        word += c;
      }
    }
    // The last word has no space after it to trigger the flush in the loop.
    flush();
    return out + "\n";
  }

  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    std::string left = make_option_name(opt, is_positional);
    if (opt->get_expected_min() > 0 && !opt->get_type_name().empty()) left += " " + opt->get_type_name();
    return Columns(left, opt->get_description());
  }

  std::string make_subcommand(const CLI::App* sub) const override {
    return Columns(sub->get_name(), sub->get_description());
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = "Usage: " + name;
    // The help flag counts as an option too, so a command with no other option still shows
    // [OPTIONS].
    if (!app->get_options([](const CLI::Option*) { return true; }).empty()) usage += " [OPTIONS]";
    if (!app->get_subcommands([](const CLI::App*) { return true; }).empty()) {
      usage += app->get_require_subcommand_min() > 0 ? " COMMAND" : " [COMMAND]";
    }
    return usage + "\n";
  }
};

}  // namespace

void StyleCommandLine(CLI::App& app, const std::string& footer) {
  app.formatter(std::make_shared<HouseFormatter>());
  app.set_help_flag("-h,--help", "show this text and exit");
  // The blank line makes the exit statuses a paragraph of their own, which Reflow keeps apart from
  // the footer.
  app.footer(footer.empty() ? std::string(kExitStatusHelp) : footer + "\n\n" + kExitStatusHelp);
  // CLI11 copies these defaults into an option when it is added, so they reach only options added
  // after this call.
  app.option_defaults()->always_capture_default(false);
}

CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     const std::string& footer) {
  // The parent owns the new command; the returned pointer is good only as long as the parent
  // lives.
  CLI::App* sub = parent.add_subcommand(name, description);
  sub->group("Commands");
  StyleCommandLine(*sub, footer);
  return sub;
}

std::string CommandPath(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
    at = at->get_subcommands().front();
    path += " " + at->get_name();
  }
  return path;
}

int UsageFailure(const CLI::App& app, const std::string& message) {
  // From a subcommand: the path up to the program; from the program: the deepest parsed.
  const CLI::App* root = &app;
  // Given the subcommand "add" itself, the path starts as "add" and grows upwards to "ostrel
  // customer add", while root ends at the program, whose name opens the message.
  std::string path = app.get_parent() ? app.get_name() : CommandPath(app);
  for (const CLI::App* up = app.get_parent(); up; up = up->get_parent()) {
    path = up->get_name() + " " + path;
    root = up;
  }
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", root->get_name().c_str(), message.c_str(), path.c_str());
  return kExitUsage;
}

std::optional<int> ParseCommandLine(CLI::App& app, std::vector<std::string> args) {
  std::string message;
  // Has to run before the parse, where CLI11 would already have taken the next option as the
  // value.
  if (const CLI::App* at = OptionWithoutValue(app, args, &message)) return UsageFailure(*at, message);
  std::reverse(args.begin(), args.end());  // CLI11 takes them from the back
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // CLI11 hands help() on to the subcommand that was parsed. Both help exceptions derive from
    // ParseError, so their handlers must stand before its handler.
    std::cout << app.help();
    return kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitDone;
  } catch (const CLI::ParseError& e) {
    return UsageFailure(app, GnuMessage(e, app));
  } catch (const EUsage& e) {
    return UsageFailure(app, e.what());
  }
  return std::nullopt;
}

void RequireOptions(const CLI::App& app, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // count() throws for a name that App never declared, so Names must be options of this very
    // command.
    if (app.count(name) == 0) throw EUsage(Quoted(name) + " is required");
  }
}

CLI::Validator WholeNumber(long long min, long long max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        long long value = 0;
        const char* begin = text.data();
        const char* end = begin + text.size();
        // from_chars accepts a leading minus but no plus, so the plus is stepped over first.
        if (begin != end && *begin == '+') ++begin;
        auto [p, ec] = std::from_chars(begin, end, value);
        // Each test stops a different input: "12x" parses as 12 but leaves p short of the end, and
        // a number too large for long long sets ec.
        if (text.empty() || ec != std::errc() || p != end || value < min || value > max) {
          return "wants a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                 text + "'";
        }
        return "";
      },
      "");
}

CLI::Validator Port() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        int value = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // A plus sign is not stepped over here, so "+80" is refused, as are "0" and "65536".
        if (text.empty() || ec != std::errc() || p != text.data() + text.size() || value < 1 || value > 65535) {
          return "wants a port from 1 to 65535, not '" + text + "'";
        }
        return "";
      },
      "");
}

CLI::Validator NotEmpty() {
  return CLI::Validator([](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; },
                        "");
}

}  // namespace ostrel
