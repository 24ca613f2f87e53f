// Module ostrel.external.robot: a Robot structural analysis run as a job on a
// platform worker.
#include "robot/robot.hpp"

namespace ostrel::robot {
namespace {

void body(ModuleBuilder& m) {
    m.import({"base64"});
    m.from("typing", {"Optional"});
    m.from("..core", {"File"});
    m.from(".external_program", {"ExternalProgram", "_JobContent"});

    py::list public_names;
    public_names.append("RobotAnalysis");
    m.set("__all__", public_names);

    m.cls(analysis_class());
}

}  // namespace
}  // namespace ostrel::robot

OSTREL_MODULE(robot, "ostrel.external.robot", ostrel::robot::body)
