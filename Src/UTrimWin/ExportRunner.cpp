#include "ExportRunner.h"

#include "SourceInfo.h"

#include <QFile>
#include <QMetaObject>

TExportRunner::TExportRunner(QObject* parent) : QObject(parent) {}

TExportRunner::~TExportRunner() {
    CancelAndWait();
}

void TExportRunner::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

bool TExportRunner::Start(TJob job) {
    if (m_running)
        return false;
    Join();
    m_cancel = false;
    m_running = true;
    const int generation = ++m_generation;
    m_thread = std::thread([this, generation, job = std::move(job)] {
        const auto progress = [this, generation](double part) {
            m_progress = part;
            // One report in the GUI's queue at a time; it shows the newest value.
            if (!m_progressPosted.exchange(true))
                QMetaObject::invokeMethod(
                    this,
                    [this, generation] {
                        m_progressPosted = false;
                        if (m_running && generation == m_generation)
                            Q_EMIT Progress(m_progress.load());
                    },
                    Qt::QueuedConnection);
        };
        kvc::exp::TExportResult result = job(progress, m_cancel);
        QMetaObject::invokeMethod(
            this,
            [this, generation, result] {
                if (generation != m_generation)
                    return;
                m_running = false;
                Join(); // the worker has nothing left to do but return
                Q_EMIT Finished(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void TExportRunner::Cancel() {
    m_cancel = true;
}

void TExportRunner::CancelAndWait() {
    m_cancel = true;
    Join();
    m_running = false;
    ++m_generation;
}

bool TExportRunner::StartProbe(const QString& path, std::shared_ptr<kvc::exp::TSourceInfo> into) {
    using namespace kvc::exp;
    const std::string file = QFile::encodeName(path).toStdString();
    return Start(
        [into = std::move(into), file](const TProgressFn&, const std::atomic<bool>& cancel) {
            TExportResult r;
            if (ProbeRecording(file, *into, r.message, &cancel))
                r.status = TExportStatus::Done;
            else
                r.status = cancel ? TExportStatus::Cancelled : TExportStatus::Failed;
            return r;
        });
}
