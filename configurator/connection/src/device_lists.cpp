/*
 * Fills a combo box with the axes from the device API's list, each entry storing its device handle
 * beside the name.
 */
#include "connection/device_lists.h"

#include "comm/vqapi.h"

#include <cstring>

namespace tunedeck::configurator {

void FillTerminalDeviceCombo(kit::ComboBox& list) {
    const VqApi& api = vqApi();
    if (!api.VQCreateDeviceIterator || !api.VQGetNextDevice) return;
    VQITERATOR it = api.VQCreateDeviceIterator(0, 0);
    if (!it) return;
    // Cleared only once an iterator exists, so an early return leaves the old entries in place.
    list.clearList();
    for (VQHANDLE h = api.VQGetNextDevice(it); h; h = api.VQGetNextDevice(it)) {
        // Class 1 is an axis, as in tag "1230"; a controller ("3340", class 3) is skipped.
        if (!api.VQGetDeviceProductClass || api.VQGetDeviceProductClass(h) != 1) continue;
        char name[250] = {};
        if (api.VQGetDeviceName) api.VQGetDeviceName(h, name, sizeof name);
        list.addEntry(QString::fromLatin1(name, static_cast<int>(strnlen(name, sizeof name))),
                      static_cast<int32_t>(h));
    }
    list.setListIndex(0);
    if (api.VQDestroyDeviceIterator) api.VQDestroyDeviceIterator(it);
}

} // namespace tunedeck::configurator
