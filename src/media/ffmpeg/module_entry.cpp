/*
 * Copies the context's arguments into strings and runs the media command line on them with the
 * FFmpeg command set.
 */
#include "app/module_entry.hpp"
#include "media/cli.hpp"
#include "media/ffmpeg/commands.hpp"

CORVANE_MODULE_EXPORT int corvane_media_main(const CorvaneModuleContext* context) {
  const std::vector<std::string> arguments(context->arguments,
                                           context->arguments + context->argumentCount);
  corvane::media::runCLI(arguments, corvane::media::ffmpeg::mediaCommands());
}
