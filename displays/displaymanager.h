// The display-page selector: which measurement pages exist, the order in
// which the Display button steps through them, the current page, and the
// button pictures of each page in the states "UP", "OVER" and "DOWN". Read
// once from its selector file; never written.
#pragma once

#include <map>
#include <string>
#include <vector>

class Bootstrap;

class DisplayManager {
public:
    // Reads dir/fileName. With a bootstrap, a known page ("NUMERIC",
    // "SPECTRA", "TIMECHART", "XYPLOT") whose page file the bootstrap does not
    // name, or whose file cannot be opened, is reported on standard error and
    // left out of the order. An order left without any page is reported.
    DisplayManager(std::string dir, std::string fileName, const Bootstrap* bootstrap = nullptr);

    // The next page becomes current; after the last the first again.
    void incrementDisplay();
    // The current page; empty when no page is listed.
    std::string currentDisplay() const;
    // The icon root, "/" and the picture of the current page in that state
    // (the root and "/" alone when none is given).
    std::string getIcon(const std::string& state) const;
    // Whether the order lists the page (exact comparison).
    bool exists(const std::string& page) const;

    const std::vector<std::string>& pages() const { return displayOrder; }
    const std::string& getIconRoot() const { return iconRoot; }
    // The bootstrap key naming a known page's file ("numericFormController",
    // ...); empty for any other name.
    static std::string pageFileKey(const std::string& page);

private:
    void readData_();
    void leaveOutPagesWithoutFile_(const Bootstrap& bootstrap);

    std::string iniDir;
    std::string fileName;
    std::string iconRoot;
    unsigned int currentIndex = 0;
    std::vector<std::string> displayOrder;
    std::map<std::string, std::map<std::string, std::string>> icons;
};
