// The subcommands of vantorel-tool. Each takes its own argv (argv[0] is the subcommand's name),
// returns the process exit code, and may throw; main() prints describe() of what it throws.
#pragma once

namespace vtl::tools {

int help_main(int argc, char** argv);
int publish_main(int argc, char** argv);
int keygen_main(int argc, char** argv);  // the publisher's key pair
int sign_main(int argc, char** argv);    // detached signatures of documents
int install_main(int argc, char** argv);
int survey_main(int argc, char** argv);
int mpq_main(int argc, char** argv);       // pack, list, cat, extract
int mpq_pack_main(int argc, char** argv);  // argv[0] is "pack"
int audit_main(int argc, char** argv);
int bridge_main(int argc, char** argv);  // the page's bridge, one JSON call per line

}  // namespace vtl::tools
