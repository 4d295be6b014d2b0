/*
 * Reads and sets installer properties and sends messages through the session handle, which is used
 * but never closed here. Log and Error both go through Message, which wraps the text in a
 * short-lived record; they differ only in the message kind.
 */
#include "os/win32/installer_session.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <vector>

namespace kavrel::os {
namespace {

class UniqueRecord {
public:
    explicit UniqueRecord(unsigned fields) : handle_(::MsiCreateRecord(fields)) {}
    UniqueRecord(const UniqueRecord&) = delete;
    UniqueRecord& operator=(const UniqueRecord&) = delete;
    ~UniqueRecord() {
        if (handle_ != 0) ::MsiCloseHandle(handle_);
    }
    MSIHANDLE get() const { return handle_; }

private:
    MSIHANDLE handle_;
};

// Field 0 is a format that the installer expands ("[1]" is field 1), so the text goes in field 1
// and brackets in paths stay as they are.
void Message(MSIHANDLE session, INSTALLMESSAGE kind, const std::string& text) {
    UniqueRecord record(1);
    // Without a record the message is dropped silently, as callers get no result from it.
    if (record.get() == 0) return;
    ::MsiRecordSetStringA(record.get(), 0, "[1]");
    ::MsiRecordSetStringA(record.get(), 1, text.c_str());
    ::MsiProcessMessage(session, kind, record.get());
}

}  // namespace

std::string InstallerSession::Property(const std::string& name) const {
    DWORD length = 0;
    char none[1] = "";
    // The first call only asks for the length. For "abc" it returns ERROR_MORE_DATA with length 3,
    // not counting the terminator; the buffer then gets 4 characters, and the second call sets
    // size to 3.
    UINT result = ::MsiGetPropertyA(handle_, name.c_str(), none, &length);
    if (result != ERROR_MORE_DATA && result != ERROR_SUCCESS) return {};
    if (result == ERROR_SUCCESS && length == 0) return {};
    std::vector<char> buffer(length + 1);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (::MsiGetPropertyA(handle_, name.c_str(), buffer.data(), &size) != ERROR_SUCCESS) return {};
    return std::string(buffer.data(), size);
}

unsigned InstallerSession::SetProperty(const std::string& name, const std::string& value) {
    return ::MsiSetPropertyA(handle_, name.c_str(), value.c_str());
}

void InstallerSession::Log(const std::string& line) { Message(handle_, INSTALLMESSAGE_INFO, line); }

void InstallerSession::Error(const std::string& text) {
    // The installer takes the message kind and the box's button and icon flags combined in one
    // value, hence the cast.
    Message(handle_, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
}

bool InstallerSession::RollbackEnabled() const {
    return ::MsiGetMode(handle_, MSIRUNMODE_ROLLBACKENABLED) != FALSE;
}

}  // namespace kavrel::os
