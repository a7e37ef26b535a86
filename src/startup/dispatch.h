#pragma once

// The choice of the first window and its mode from an accepted command line. The windows
// themselves are made by the host, so that this decision logic stands apart from the GUI.

#include "startup/startup.h"

#include <string>
#include <vector>

namespace kelvo::startup {

// What the dispatcher needs from the windowing side of the program. Windows are named by their
// path (".diff0", ".dirdiff", ".clipdiff").
class WindowHost
{
public:
    virtual ~WindowHost() = default;

    // One-time initialisation of the GUI and the rest of the system.
    virtual void init() = 0;
    // Runs the event loop until the program ends; returns the exit status.
    virtual int exec() = 0;
    virtual void registerRemoteControl() = 0;
    virtual void useReferenceEngine() = 0;

    virtual std::string makeDiffWin() = 0;
    virtual std::string makeDirDiffWin(const std::string &left, const std::string &right) = 0;
    virtual std::string makeClipDiffWin() = 0;
    // Lets the new window be drawn and scrolls its revision entries to their end.
    virtual void showNewWindow(const std::string &window) = 0;

    virtual std::string sessionField(const std::string &window, const std::string &key) = 0;
    virtual void setSessionField(const std::string &window, const std::string &key,
                                 const std::string &value) = 0;
    // Makes `file` the input of the window's left (or right) side, with its directory, label
    // and OK flag.
    virtual void setSideFile(const std::string &window, bool left, const std::string &file) = 0;

    // Runs doDiff on the window once the event loop is idle.
    virtual void scheduleDoDiff(const std::string &window) = 0;
    virtual void enableRedo(const std::string &window) = 0;
    virtual void startConflictDiff(const std::string &window, const std::string &file) = 0;

    // Revision control: the system's key, or empty for none.
    virtual std::string detectRevSystem(const std::string &file, const std::string &preferred) = 0;
    virtual void startRevMode(const std::string &window, const std::string &system,
                              const std::string &file) = 0;

    virtual bool fileIsDirectory(const std::string &path) = 0;
    virtual void openBoth(const std::string &window) = 0;
    virtual void openLeft(const std::string &window) = 0;
    virtual void openRight(const std::string &window) = 0;
    virtual bool askYesNo(const std::string &title, const std::string &message) = 0;
};

// The program without arguments: one empty diff window.
std::string dispatchEmpty(WindowHost &host);

// Everything after the command line has been read: remote control, initialisation, the first
// window(s) and their scheduled comparisons. Returns the name of the window opened last.
std::string dispatch(const StartupRequest &request, WindowHost &host);

} // namespace kelvo::startup
