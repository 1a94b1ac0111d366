// `vellamox`, the command line for scripts and repair benches: the device's
// status, the firmware update, the factory reset, the backup and the restore
// of its games and data without a window, on the
// same device link and the same serial port lock as the Utility.
#pragma once

#include "FirmwareUpdate.h"

namespace vellamoxcli {

/// Exit codes; `vellamox --help` and the README list them.
enum ExitCode
{
    ExitOk = 0,
    ExitUpdateFailed = 1,
    ExitUsage = 2,
    ExitNoDevice = 3,
    ExitPermission = 4,
    ExitPortInUse = 5,
    ExitBadFile = 6,
    ExitTooOld = 7,
    ExitDiskProblem = 8,
    ExitDeviceLost = 9,
    ExitNotConfirmed = 10,
    ExitWriteFailed = 11,
    ExitSeveralDevices = 12,
    ExitSomeUpdatesFailed = 13,
    ExitNoClaim = 14,
    ExitDifferentDevice = 15,
    ExitBackupIncomplete = 16,
    ExitBackupFolder = 17,
    ExitBackupRefused = 18,
    ExitOtherDevice = 19,
    ExitNoSpace = 20,
    ExitRestoreFailed = 21,
    ExitInterrupted = 130,
};

struct Settings
{
    /// The update's deadlines; the product keeps the real ones.
    FirmwareUpdate::Timings timings;
    /// How long to look for a device (and its version block) before saying
    /// that there is none.
    int findDeviceMs = 5000;
    /// How long one device is given to report its version block when it is
    /// asked for its serial number (`list`, --device by serial number):
    /// room for the greeting and both of its repeats, a second apart.
    int versionProbeMs = 3500;
};

/// Runs the command line; returns the process's exit code. wxWidgets must be
/// initialised (a console application) by the caller.
int Run(int argc, char** argv, const Settings& settings);

/// The whole program: starts wxBase as a console application with its own
/// event loop, runs the command line and shuts wx down; the exit code.
int Main(int argc, char** argv, const Settings& settings);

} // namespace vellamoxcli
