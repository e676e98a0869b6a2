#pragma once

#include <libudev.h>

// udev's calls that the port list and its news make, loaded at their first use rather than at
// every start, so that a run on a port named by its node loads none of it.
#define RS232TAVREL_UDEV_CALLS(CALL)                                                               \
    CALL(udev_new)                                                                                 \
    CALL(udev_unref)                                                                               \
    CALL(udev_device_new_from_subsystem_sysname)                                                   \
    CALL(udev_device_unref)                                                                        \
    CALL(udev_device_get_action)                                                                   \
    CALL(udev_device_get_devnode)                                                                  \
    CALL(udev_device_get_driver)                                                                   \
    CALL(udev_device_get_parent)                                                                   \
    CALL(udev_device_get_parent_with_subsystem_devtype)                                            \
    CALL(udev_device_get_sysattr_value)                                                            \
    CALL(udev_device_get_sysname)                                                                  \
    CALL(udev_monitor_new_from_netlink)                                                            \
    CALL(udev_monitor_filter_add_match_subsystem_devtype)                                          \
    CALL(udev_monitor_enable_receiving)                                                            \
    CALL(udev_monitor_get_fd)                                                                      \
    CALL(udev_monitor_receive_device)                                                              \
    CALL(udev_monitor_unref)

struct Udev {
#define RS232TAVREL_UDEV_FIELD(name) decltype(&::name) name;
    RS232TAVREL_UDEV_CALLS(RS232TAVREL_UDEV_FIELD)
#undef RS232TAVREL_UDEV_FIELD
};

// The library, loaded once; null where it cannot be, as where there is no udev at all: then
// only the kernel's UARTs are listed and nothing tells of adapters.
const Udev* LoadUdev();
