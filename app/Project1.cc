// dornis: the program as its window. Starts the window framework, creates
// the main window (which loads the settings file next to the executable)
// and runs the event loop until the window has closed.

#include <exception>

#include <QApplication>
#include <QMessageBox>

#include "app/Unit1.h"
#include "app/dialogs.h"
#include "platform/codepage.h"
#include "webserver/iis_provider.h"
#include "settings/nginx_settings.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromUtf8(dornis::kProgramTitle));
  // The window is Chinese; so are Qt's standard buttons and file dialogs.
  dornis::LoadTranslations(&app);
  try {
    // The web server's administration objects, which the runs' last stage
    // drives; on Linux Dornis's own provider, publishing to nginx as the
    // settings' [nginx] section says.
    dornis::RegisterIisProvider(dornis::LoadNginxSettings(dornis::DefaultSettingsPath()));
    dornis::TForm1 form(dornis::DefaultSettingsPath());
    form.show();
    return app.exec();
  } catch (const std::exception& e) {
    // Only start-up can get here: the window's commands show their own
    // errors and keep the window open.
    QMessageBox::critical(nullptr, QString::fromUtf8(dornis::kProgramTitle),
                          QString::fromStdString(
                              dornis::CodePage::System().ToUtf8(e.what())));
    return 1;
  }
}
