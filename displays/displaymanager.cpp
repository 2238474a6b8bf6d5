#include "displays/displaymanager.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "core/bootstrap.h"
#include "core/keywordfile.h"
#include "displays/pagefile.h"

DisplayManager::DisplayManager(std::string dir, std::string fileName_, const Bootstrap* bootstrap)
    : iniDir(std::move(dir)), fileName(std::move(fileName_)) {
    readData_();
    if (bootstrap != nullptr) leaveOutPagesWithoutFile_(*bootstrap);
    if (displayOrder.empty()) {
        std::cerr << iniDir << "/" << fileName << ": no display page (DISPLAY_ORDER); no page is shown."
                  << std::endl;
    }
}

void DisplayManager::readData_() {
    using vrel::pages::PageKey;
    using vrel::pages::PageValues;
    using vrel::pages::ValueKind;
    const std::vector<PageKey> keys = {
        {"ICON_ROOT", {ValueKind::Word}, [this](const PageValues& v) { iconRoot = v[0].word; }, ""},
        {"DISPLAY_ORDER", {ValueKind::Word}, [this](const PageValues& v) { displayOrder.push_back(v[0].word); },
         ""},
        {"DISPLAY",
         {ValueKind::Word, ValueKind::Word, ValueKind::Word},
         [this](const PageValues& v) { icons[v[0].word][v[1].word] = v[2].word; },
         ""},
    };
    vrel::pages::readPageFile(iniDir + "/" + fileName, keys);
}

std::string DisplayManager::pageFileKey(const std::string& page) {
    if (page == "NUMERIC") return "numericFormController";
    if (page == "SPECTRA") return "spectraFormController";
    if (page == "TIMECHART") return "timeChartFormController";
    if (page == "XYPLOT") return "xyPlotFormController";
    return {};
}

void DisplayManager::leaveOutPagesWithoutFile_(const Bootstrap& bootstrap) {
    std::vector<std::string> kept;
    for (const std::string& page : displayOrder) {
        const std::string key = pageFileKey(page);
        if (key.empty()) {  // not a page of ours: the main window reports it when shown
            kept.push_back(page);
            continue;
        }
        const std::string name = bootstrap.get(key);
        if (name.empty()) {
            std::cerr << "Display page " << page << ": the bootstrap file names no page file under " << key
                      << "; the page is left out." << std::endl;
            continue;
        }
        const std::string path = iniDir + "/" + name;
        std::ifstream probe;
        if (!vrel::openTextFile(probe, path)) {
            std::cerr << "Display page " << page << ": can't open " << path << "; the page is left out."
                      << std::endl;
            continue;
        }
        kept.push_back(page);
    }
    displayOrder = std::move(kept);
    currentIndex = 0;
}

void DisplayManager::incrementDisplay() {
    if (displayOrder.empty()) return;
    if (currentIndex + 1 < displayOrder.size()) {
        ++currentIndex;
    } else {
        currentIndex = 0;
    }
}

std::string DisplayManager::currentDisplay() const {
    return currentIndex < displayOrder.size() ? displayOrder[currentIndex] : std::string();
}

std::string DisplayManager::getIcon(const std::string& state) const {
    std::string picture;
    const auto page = icons.find(currentDisplay());
    if (page != icons.end()) {
        const auto entry = page->second.find(state);
        if (entry != page->second.end()) picture = entry->second;
    }
    return iconRoot + "/" + picture;
}

bool DisplayManager::exists(const std::string& page) const {
    return std::find(displayOrder.begin(), displayOrder.end(), page) != displayOrder.end();
}
