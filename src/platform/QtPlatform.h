#pragma once

#include "platform/Platform.h"

#include <QPointer>
#include <QWidget>

namespace tallyfold {

// The platform services as Qt widgets and desktop services give them.
class QtPlatform : public Platform
{
public:
    void setParentWindow(QWidget* window) { m_parent = window; }

    void showMessage(const QString& text, const QString& title) override;
    bool askYesNo(const QString& text, const QString& title) override;
    void showErrorReport(const QString& text) override;
    QString inputText(const QString& prompt, const QString& title, const QString& defaultAnswer) override;
    QStringList openFiles(const QString& title, const std::vector<FileFilter>& filters) override;
    QString saveFile(const QString& title, const std::vector<FileFilter>& filters) override;
    QString chooseFolder(const QString& prompt, const QString& initialFolder) override;
    void openFolder(const QString& path) override;
    void setClipboardText(const QString& text) override;
    std::unique_ptr<SpreadsheetApplication> createSpreadsheetApplication() override;
    std::optional<std::uint64_t> availableMemory() override;

    // Message texts use CR or CR LF for line breaks; Qt's labels break at LF.
    static QString displayText(const QString& text);
    // The Qt name filter for a dialog: "*.*" means every file, names without a dot included.
    static QString nameFilters(const std::vector<FileFilter>& filters);

private:
    QPointer<QWidget> m_parent;
};

} // namespace tallyfold
