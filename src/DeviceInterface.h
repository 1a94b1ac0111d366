// The callback interface through which the device link reports to its owner.
#pragma once

class DeviceInterfaceState
{
public:
    virtual void DeviceStateChanged(bool connected) = 0;
};

/// Callbacks from the connection to its owner, always on the main thread.
class DeviceInterface : public DeviceInterfaceState
{
public:
    virtual void DeviceCrankDocked(bool /*docked*/) {}
    virtual void DeviceCrankChanged(double /*value*/) {}
    virtual void DeviceAccelerometerChanged(double /*x*/, double /*y*/, double /*z*/) {}
    virtual void DeviceButtonChanged(char /*button*/, bool /*state*/) {}
};
