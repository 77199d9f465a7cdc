#pragma once

#include <memory>

#include "session/context.h"
#include "session/hooks.h"
#include "lines/catalogue.h"
#include "lines/delaytest.h"
#include "lines/linelist.h"
#include "lines/speedtest.h"

namespace quorvin {

// The catalogue, the line list, the batch delay test and the speed-test window, bound
// to the main window's controls and show work. Without executors of its own the delay
// test runs its walker on a thread and its tasks on a pool of 10 to 40 threads.
class linesubsystem {
 public:
  linesubsystem(appcontext& c, mainwindowhooks& hooks, std::unique_ptr<executor> walker = nullptr,
                std::unique_ptr<executor> pool = nullptr);

  linelist& rows() { return rows_; }
  linecatalogue& catalogue() { return catalogue_; }
  delaytest& batch() { return batch_; }
  speedtestwindow& speed() { return speed_; }

 private:
  void bind(mainwindowhooks& hooks);

  appcontext& c_;
  linelist rows_;
  linecatalogue catalogue_;
  speedtestwindow speed_;
  delaytest batch_;
};

}  // namespace quorvin
