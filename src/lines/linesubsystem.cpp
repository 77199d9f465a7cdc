#include "lines/linesubsystem.h"

#include "lines/threadpool.h"

namespace quorvin {

namespace {

std::unique_ptr<executor> orwalkerthread(std::unique_ptr<executor> given) {
  return given ? std::move(given) : std::make_unique<walkerthread>();
}

std::unique_ptr<executor> orpool(std::unique_ptr<executor> given) {
  return given ? std::move(given) : std::make_unique<threadpool>(10, 40, 2000);
}

}  // namespace

linesubsystem::linesubsystem(appcontext& c, mainwindowhooks& hooks, std::unique_ptr<executor> walker,
                             std::unique_ptr<executor> pool)
    : c_(c),
      rows_(c.v, {mainform, "vt1"}),
      catalogue_(c, rows_),
      speed_(c),
      batch_(c, rows_, orwalkerthread(std::move(walker)), orpool(std::move(pool))) {
  bind(hooks);
}

void linesubsystem::bind(mainwindowhooks& hooks) {
  auto& v = c_.v;
  auto on = [&v](const char* name, uievent e, std::function<void()> handler) {
    v.bind({mainform, name}, e, std::move(handler));
  };
  on("AreaTxt2", uievent::change, [this] { catalogue_.AreaTxt2Change(); });
  on("vt1", uievent::click, [this] { catalogue_.vt1Click(); });
  on("vt1", uievent::dblclick, [this] { catalogue_.vt1DblClick(); });
  on("vt1", uievent::headerclick, [this] { catalogue_.vt1HeaderClick(); });
  on("N14", uievent::click, [this] { catalogue_.N14Click(); });
  on("N17", uievent::click, [this] { speed_.cesuClick(); });
  on("N18", uievent::click, [&hooks] {
    if (hooks.connect) hooks.connect();
  });
  on("N19", uievent::click, [this] { catalogue_.N19Click(); });
  on("linenamesearch", uievent::click, [this] { catalogue_.linenamesearchClick(); });
  on("linenametxt", uievent::enterkey, [this] { catalogue_.linenametxtKeyPress(); });
  on("btn_speed", uievent::click, [this] { batch_.btn_speedClick(); });
  on("cesu", uievent::click, [this] { speed_.cesuClick(); });

  hooks.restoreselection = [this] { catalogue_.restoreselection(); };
  hooks.selectfirstarea = [this] { catalogue_.selectfirstarea(); };
  hooks.fillselectedarea = [this] { catalogue_.fillselectedarea(); };
  hooks.saveselection = [this] { catalogue_.saveselection(); };
}

}  // namespace quorvin
