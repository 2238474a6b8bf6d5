// Display selector file: whatever the file holds, the selector gives a page
// it lists (or none), steps through every listed page in order and back to the
// first, and names a picture under its icon root.
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "displays/displaymanager.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput("display.ini", data, size);
    std::cerr.setstate(std::ios::failbit);  // refused lines are expected here
    DisplayManager dm(folder(), "display.ini");
    std::cerr.clear();

    const auto& pages = dm.pages();
    if (pages.empty()) {
        if (!dm.currentDisplay().empty()) fail("a page without any listed");
        dm.incrementDisplay();
        if (!dm.currentDisplay().empty()) fail("stepped to a page without any listed");
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (dm.currentDisplay() != pages[i]) fail("page " + std::to_string(i) + " out of order");
        if (!dm.exists(pages[i])) fail("a listed page does not exist");
        for (const char* state : {"UP", "OVER", "DOWN"}) {
            const std::string icon = dm.getIcon(state);
            if (icon.compare(0, dm.getIconRoot().size() + 1, dm.getIconRoot() + "/") != 0)
                fail("picture outside the icon root: " + icon);
        }
        dm.incrementDisplay();
    }
    if (!pages.empty() && dm.currentDisplay() != pages[0]) fail("the cycle does not come back to the first page");
    return 0;
}
