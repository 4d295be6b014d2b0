#include "installer.h"

#include <new>
#include <vector>

#include "disk_checks.h"
#include "install_journal.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "os/environment.h"

namespace kavrel::host {
namespace {

// A string the library may rewrite in place.
std::vector<char> Writable(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return buffer;
}

std::string FileName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

class Run {
public:
    Run(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    InstallJournal journal;

    // Prints the step; false (after saying why) when the export reported a failure.
    bool Step(const std::string& what, const char* exportName, int result, bool succeeded) {
        if (succeeded) {
            out_ << what << '\n';
            return true;
        }
        err_ << "kavrel-install: step failed: " << what << ": " << exportName << " returned " << result << '\n';
        return false;
    }

    InstallOutcome Undo() {
        InstallJournal::Report report = journal.RollBack();
        for (const std::string& line : report.undone) err_ << "kavrel-install: rolled back: " << line << '\n';
        for (const std::string& line : report.failed) err_ << "kavrel-install: ROLLBACK FAILED: " << line << '\n';
        if (!report.failed.empty()) {
            err_ << "kavrel-install: the installation is incomplete; remove or restore the files above by hand\n";
            return InstallOutcome::RollbackIncomplete;
        }
        err_ << "kavrel-install: nothing was installed; every file is as it was before\n";
        return InstallOutcome::RolledBack;
    }

    std::ostream& out() { return out_; }
    std::ostream& err() { return err_; }

private:
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace

namespace {

InstallOutcome InstallSteps(Run& run, const InstallPlan& plan, InstallSettings& record, const std::string& password,
                            const SetupExports& setup, std::ostream& out, std::ostream& err) {
    std::string unreadable = run.journal.Record(plan.TargetFiles(), plan.configPath);
    if (!unreadable.empty()) {
        err << "kavrel-install: " << unreadable << "; nothing was written\n";
        return InstallOutcome::Refused;
    }

    for (const std::string& directory : plan.directories) {
        MissingFolders missing = FoldersToMake(directory);
        for (const std::string& folder : missing.folders) {
            int error = os::MakeDirectory(folder);
            if (error != 0) {
                err << "kavrel-install: step failed: make the folder " << folder << ": " << os::ErrorText(error)
                    << '\n';
                return run.Undo();
            }
            run.journal.AddCreatedDirectory(folder);
            out << "made the folder " << folder << '\n';
        }
        if (!missing.error.empty()) {
            err << "kavrel-install: step failed: " << missing.error << '\n';
            return run.Undo();
        }
    }

    for (const PlacedScript& script : plan.scripts) {
        std::vector<char> header = Writable(plan.header);
        int result = setup.installKavrelFile(script.source.c_str(), script.destination.c_str(), header.data());
        if (!run.Step("placed the script " + FileName(script.source) + " as " + script.destination,
                      "KaInstallKavrelFile", result, result == 0)) {
            return run.Undo();
        }
    }

    std::vector<char> mainScript = Writable(plan.mainScriptPath);
    int result = setup.installBootStrap(plan.bootstrapPath.c_str(), mainScript.data());
    if (!run.Step("wrote the bootstrap " + plan.bootstrapPath + " (runs " + plan.mainScriptPath + ")",
                  "KaInstallBootStrap", result, result == 0)) {
        return run.Undo();
    }

    result = setup.buildConfigFile(plan.templatePath.c_str(), plan.configPath.c_str(), &record);
    if (!run.Step("built the configuration " + plan.configPath + " from " + plan.templatePath, "KaBuildConfigFile",
                  result, result == 0)) {
        return run.Undo();
    }

    result = setup.storePassword(plan.passwordPath.c_str(), password.c_str());
    if (!run.Step("stored the webmaster password in " + plan.passwordPath, "KaStorePassword", result, result == 0)) {
        return run.Undo();
    }

    result = setup.createInstallSummaryFile(plan.summaryPath.c_str(), &record);
    if (!run.Step("wrote the installation summary " + plan.summaryPath, "KaCreateInstallSummaryFile", result,
                  result == 0)) {
        return run.Undo();
    }

    if (plan.mail) {
        result = setup.mailSummaryFile(plan.mail->mailer.c_str(), plan.summaryPath.c_str(),
                                       plan.mail->subject.c_str(), plan.mail->address.c_str());
        // The mailer was started or not; whether the mail arrives is the mailer's.
        if (!run.Step("handed the summary to " + plan.mail->mailer + " for " + plan.mail->address,
                      "KaMailSummaryFile", result, result > KAVREL_START_THRESHOLD)) {
            return run.Undo();
        }
    }

    out << "\nKavrel is installed:\n";
    out << "  scripts        " << plan.directories.front() << " (";
    for (std::size_t i = 0; i < plan.scripts.size(); ++i) {
        out << (i > 0 ? ", " : "") << FileName(plan.scripts[i].destination);
    }
    out << ")\n";
    out << "  bootstrap      " << plan.bootstrapPath << "  (the web server runs kavrelrun in this folder)\n";
    out << "  configuration  " << plan.configPath << '\n';
    out << "  password       " << plan.passwordPath << '\n';
    out << "  summary        " << plan.summaryPath << '\n';
    if (plan.mail) out << "  mailed to      " << plan.mail->address << '\n';
    return InstallOutcome::Installed;
}

}  // namespace

InstallOutcome Install(const InstallPlan& plan, InstallSettings& record, const std::string& password,
                       const SetupExports& setup, std::ostream& out, std::ostream& err) {
    Run run(out, err);
    try {
        return InstallSteps(run, plan, record, password, setup, out, err);
    } catch (const std::bad_alloc&) {
        // Whatever was done so far is in the journal and goes back like any failed step.
        err << "kavrel-install: step failed: out of memory\n";
        return run.Undo();
    }
}

}  // namespace kavrel::host
