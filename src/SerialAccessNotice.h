// Telling the user, once per plug-in, why the device's serial port cannot be
// opened when the reason is file permissions: the connection would otherwise
// retry silently every second with the device plugged in and the light red.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

/// Queued to the application object when the device's serial node exists but
/// this user may not open it. GetString() holds the explanation for the user.
/// (A thread event because wxBase, where the connection lives, has no command
/// events.)
wxDECLARE_EVENT(EVT_SERIAL_ACCESS_PROBLEM, wxThreadEvent);

/// Called after each poll with the device's serial node (empty without a
/// device) and whether the port is open. The first time a plugged-in device's
/// port cannot be opened for lack of permission, logs the explanation and
/// queues EVT_SERIAL_ACCESS_PROBLEM; nothing more until the device is unplugged
/// (or the port opens, or another node appears).
void UpdateSerialAccessNotice(const wxString& portPath, bool portOpen);
