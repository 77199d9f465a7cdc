/*
 * Reads, writes and deletes one password in the desktop keyring through qtkeychain jobs. Each job
 * runs synchronously through run, which waits in a local event loop bounded by a timer. The answer
 * is shared between run and the job's finished handler. On a timeout run returns an unfinished
 * answer, and the caller turns that into a miss. miss sets missed_, so every later call throws
 * before it starts a job.
 */
#include "gui/keyring.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace quorvin {

struct keyring::answer {
  bool finished = false;
  QKeychain::Error error = QKeychain::NoError;
  std::string text;
};

keyring::answer keyring::run(QKeychain::Job* job) {
  if (missed_) {
    delete job;
    // This job is never started, so it cannot delete itself and is deleted here.
    throw passwordstoreunavailable("the keyring did not answer earlier in this run");
  }
  // Shared with the job's handler, which may run after this call has given up waiting:
  // the backend keeps the job until its own exchange ends, so the job is never deleted here.
  auto got = std::make_shared<answer>();
  QEventLoop wait;
  // The handler may fire after run has returned and wait is gone; the QPointer then reads null and
  // quit is skipped.
  QPointer<QEventLoop> waiting(&wait);
  job->setAutoDelete(true);
  // No plain-text fallback is used when the keyring is missing.
  job->setInsecureFallback(false);
  QObject::connect(job, &QKeychain::Job::finished, [got, waiting](QKeychain::Job* done) {
    got->finished = true;
    got->error = done->error();
    if (auto* reading = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
      // The bytes as kept: UTF-8 text, as written.
      const QByteArray bytes = reading->binaryData();
      got->text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    if (waiting) waiting->quit();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
  limit.start(static_cast<int>(bound_.count()));
  job->start();
  // A job that finished during start needs no wait.
  if (!got->finished) wait.exec(QEventLoop::ExcludeUserInputEvents);
  return *got;
}

void keyring::miss(const std::string& why) {
  missed_ = true;
  throw passwordstoreunavailable(why);
}

std::optional<std::string> keyring::read() {
  auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(service));
  job->setKey(QString::fromLatin1(key));
  const answer a = run(job);
  if (!a.finished) miss("the keyring did not answer in time");
  // An absent entry is not a miss: it just means no password was remembered.
  if (a.error == QKeychain::EntryNotFound) return std::nullopt;
  if (a.error != QKeychain::NoError) miss("the keyring could not be read");
  return a.text;
}

void keyring::write(const std::string& password) {
  auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(service));
  job->setKey(QString::fromLatin1(key));
  job->setTextData(QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())));
  const answer a = run(job);
  if (!a.finished) miss("the keyring did not answer in time");
  if (a.error != QKeychain::NoError) miss("the keyring could not keep the password");
}

void keyring::forget() {
  auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(service));
  job->setKey(QString::fromLatin1(key));
  const answer a = run(job);
  if (!a.finished) miss("the keyring did not answer in time");
  // Deleting an entry that is not there counts as done.
  if (a.error != QKeychain::NoError && a.error != QKeychain::EntryNotFound) {
    miss("the keyring could not forget the password");
  }
}

}  // namespace quorvin
