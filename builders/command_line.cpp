#include "builders/command_line.h"

#include <iostream>

namespace toolcli {

namespace {

constexpr size_t kOptionColumn = 26;

class UsageFormatter : public CLI::Formatter {
public:
    UsageFormatter(std::string usage, std::string description)
        : usage_(std::move(usage)), description_(std::move(description)) {}
    std::string make_usage(const CLI::App*, std::string) const override { return "Usage: " + usage_ + "\n"; }
    std::string make_description(const CLI::App*) const override { return description_ + "\n\n"; }

private:
    std::string usage_, description_;
};

void look(CLI::App& app) {
    app.get_formatter()->column_width(kOptionColumn);
    app.get_formatter()->label("REQUIRED", "(required)");
}

}  // namespace

void set_up(CLI::App& app, const std::string& exit_statuses) {
    app.footer("\nExit status:\n" + exit_statuses);
    look(app);
}

void set_usage(CLI::App& app, const std::string& usage, const std::string& description) {
    app.formatter(std::make_shared<UsageFormatter>(usage, description));
    look(app);
}

namespace {

// Arguments no option takes are left for the tool to name: CLI11's own
// message lists them without saying which is an option.
void allow_extras(CLI::App& app, bool drop_requirements) {
    app.allow_extras();
    if (drop_requirements) {
        for (CLI::Option* o : app.get_options()) o->required(false);
        app.require_subcommand(0);
    }
    for (CLI::App* sub : app.get_subcommands({})) allow_extras(*sub, drop_requirements);
}

std::string unknown_of(const CLI::App& app) {
    const std::vector<std::string> extra = app.remaining(true);
    if (extra.empty()) return "";
    const std::string& a = extra.front();
    return (a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") + a;
}

// CLI11 checks for missing options before it looks at the arguments it did not
// take; "unknown option --outptu" says more than "--output is required", so a
// missing option is reported only where no argument is unknown.
std::string unknown_behind_missing(CLI::App& app, int argc, const char* const* argv) {
    allow_extras(app, true);
    app.clear();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        return "";
    }
    return unknown_of(app);
}

}  // namespace

int parse(CLI::App& app, int argc, const char* const* argv, int usage_status) {
    std::string message;
    allow_extras(app, false);
    try {
        app.parse(argc, argv);
        message = unknown_of(app);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        message = e.what();
        if (message == "A subcommand is required") {
            std::string names;
            for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
            message = "expected a command (" + names + ")";
        }
        if (dynamic_cast<const CLI::RequiredError*>(&e))
            if (std::string unknown = unknown_behind_missing(app, argc, argv); !unknown.empty()) message = unknown;
    }
    if (message.empty()) return -1;
    // The command the error belongs to: "pcsim run" for an option of run.
    std::string command = app.get_name();
    for (const CLI::App* sub = &app; !sub->get_subcommands().empty();) {
        sub = sub->get_subcommands().front();
        command += " " + sub->get_name();
    }
    std::cerr << app.get_name() << ": " << message << "\n"
              << "Run '" << command << " --help' for the options.\n";
    return usage_status;
}

}  // namespace toolcli
