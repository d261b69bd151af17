/*
 * Switches the layout direction and Qt's own translation together. One static holder keeps the
 * installed translator alive, because QCoreApplication does not take ownership of it. The old
 * translator is removed before a new one is sought, so a language without a file ends with none.
 */
#include "gui/kit/qtlanguage.h"

#include "core/base/catalog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <memory>

namespace ombrix {

namespace {

// The translation installed now; replaced when the language changes.
std::unique_ptr<QTranslator>& installedTranslator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

QString qtLocaleName(int ln) {
    if (ln == Persian)
        return QStringLiteral("fa");
    if (ln == Arabic)
        return QStringLiteral("ar");
    return {};
}

} // namespace

QStringList qtTranslationFolders() {
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool useQtLanguage(int ln, const QStringList& folders) {
    // Set ahead of the early returns, so the direction changes even where no translation is found;
    // a number other than English's reads right to left.
    QGuiApplication::setLayoutDirection(ln == English ? Qt::LeftToRight : Qt::RightToLeft);
    std::unique_ptr<QTranslator>& installed = installedTranslator();
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString locale = qtLocaleName(ln);
    if (locale.isEmpty())
        return false;
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qtbase_") + locale, folder)) {
            QCoreApplication::installTranslator(translator.get());
            // Moving the holder does not move the translator, so the pointer Qt was given stays
            // valid.
            installed = std::move(translator);
            return true;
        }
    }
    return false;
}

} // namespace ombrix
