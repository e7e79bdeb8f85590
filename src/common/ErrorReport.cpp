/*
 * Builds the text of the application error box and hands it to the platform. The text holds the
 * description, the routine's location tag, the statement number and a request to mail a
 * screenshot. Statements uses it to report a statement that threw.
 */
#include "common/ErrorReport.h"

#include "common/BuildConfig.h"
#include "common/Failure.h"
#include "platform/Platform.h"

#include <exception>
#include <new>

namespace tallyfold {

namespace {
const char* const kBuildStamp = "2021/08/31";
}

QString formLocation(const char* procedure)
{
    // The build stamp follows the project prefix with no separator, as in the header's example
    // tag.
    return QStringLiteral("Kestrune%1.Form1.%2").arg(QLatin1String(kBuildStamp), QLatin1String(procedure));
}

QString moduleLocation(const char* module, const char* procedure, const char* project)
{
    return QStringLiteral("%1%2.%3.%4")
        .arg(QLatin1String(project), QLatin1String(kBuildStamp), QLatin1String(module),
             QLatin1String(procedure));
}

QString errorReportText(const QString& description, const QString& location, int line)
{
    // Line ends use carriage returns: CR LF after the description and two CRs before the support
    // request.
    return description + QStringLiteral("\r\n") + QStringLiteral("in ") + location +
           QStringLiteral(" at line ") + QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") +
           QStringLiteral(TALLYFOLD_SUPPORT_EMAIL);
}

void ErrorReport(Platform& platform, const QString& description, const QString& location, int line)
{
    platform.showErrorReport(errorReportText(description, location, line));
}

void Statements::report(int number, const QString& description)
{
    ErrorReport(m_platform, description, m_location, number);
}

void Statements::reportCurrentException(int number)
{
    QString description;
    try {
        // Rethrowing the exception in flight lets one place turn each kind into a description. It
        // is called only from run()'s catch block, where a current exception exists.
        throw;
    } catch (const Failure& failure) {
        description = failure.description();
    } catch (const std::bad_alloc&) {
        description = QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        description = QString::fromLocal8Bit(e.what());
    } catch (...) {
        description = QStringLiteral("Unexpected failure");
    }
    report(number, description);
}

} // namespace tallyfold
