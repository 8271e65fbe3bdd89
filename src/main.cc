#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/monitor.h"
#include "core/node.h"
#include "core/tessamon_form.h"

#ifndef TESSAMON_VERSION
#define TESSAMON_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  using namespace tessamon;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto command_line = ParseCommandLine(arguments);
  if (!command_line) {
    std::cerr << UsageText();
    return 2;
  }
  if (command_line->help) {
    std::cout << UsageText();
    return 0;
  }
  if (command_line->version) {
    std::cout << "tessamon " << TESSAMON_VERSION << "\n";
    return 0;
  }
  if (command_line->monitor) {
    GetEchoWindow().SetPresenter([](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    });
  }

  asio::io_context& io = IoContext();
  TessamonForm form;
  form.on_exit = [&io] { io.stop(); };
  // SIGINT and SIGTERM take the same path as the tray menu's "Exit".
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&form](const std::error_code& error, int) {
    if (!error) form.MenuArray_Click(7);
  });
  // Start-up runs as the first handler of the loop, as a form's load event would.
  asio::post(io, [&form, root = command_line->root] { form.Load(root); });
  io.run();
  return 0;
}
