/*
 * Builds the text of the single systemd unit that starts the one process hosting every service,
 * and turns a path into one ExecStart word. SystemdUnitText first refuses line breaks in the
 * executable path and in every display name, then joins the services' names and display names and
 * writes fixed [Unit], [Service] and [Install] sections around them.
 */
#include "host/systemd_unit_posix.h"

#include <stdexcept>

#include "host/hosted_service.h"

namespace {

// systemd expands %-specifiers in most values; a literal % is written %%.
std::string EscapeSpecifiers(std::string_view text) {
  // Each % is doubled and every other character is copied as is, so "50%" becomes "50%%".
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// Escapes and decides on quoting in the same pass: "/opt/a b/x" becomes "\"/opt/a b/x\"", while
// "/opt/x$" becomes "/opt/x$$" with no quotes.
std::string UnitCommandWord(std::string_view path) {
  bool needs_quotes = false;
  std::string word;
  for (char c : path) {
    switch (c) {
      case '%': word += "%%"; break;
      case '$': word += "$$"; break;
      case '\\': word += "\\\\"; needs_quotes = true; break;
      case '"': word += "\\\""; needs_quotes = true; break;
      case ' ':
      case '\t':
      case '\'':
        word += c;
        needs_quotes = true;
        break;
      default: word += c; break;
    }
  }
  return needs_quotes ? "\"" + word + "\"" : word;
}

std::string SystemdUnitText(const std::vector<HostedService*>& services,
                            std::string_view executable_path) {
  // Each value must stay on its own line; a line break would end it early and start a new line of
  // the unit.
  if (HasLineBreak(executable_path)) {
    throw std::invalid_argument("the executable path holds a line break");
  }
  std::string names;
  std::string display_names;
  for (const HostedService* service : services) {
    if (HasLineBreak(service->Definition().display_name)) {
      throw std::invalid_argument("a display name holds a line break");
    }
    // Names are separated by spaces and display names by ", "; an empty service list leaves both
    // strings empty.
    if (!names.empty()) names += ' ';
    names += service->Name();
    if (!display_names.empty()) display_names += ", ";
    display_names += service->Definition().display_name;
  }

  std::string text;
  text += "# Registration of the services " + names + ", hosted by one process.\n";
  text += "# Written by the executable's INSTALL switch, removed by UNINSTALL.\n";
  text += "[Unit]\n";
  text += "Description=" + EscapeSpecifiers(display_names) + "\n";
  text += "\n";
  text += "[Service]\n";
  // Type=notify makes systemd wait for the READY=1 report before it counts the unit as started.
  text += "Type=notify\n";
  text += "ExecStart=" + UnitCommandWord(executable_path) + "\n";
  text += "Environment=LANG=C.UTF-8\n";
  text += "UMask=0027\n";
  text += "NoNewPrivileges=yes\n";
  // One thread per request in flight (up to 2,000) besides the services'.
  text += "TasksMax=4096\n";
  text += "\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}
