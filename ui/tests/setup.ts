// Generous waits: the suite also runs on busy machines, where a first dynamic import can take
// seconds. Conditions are still waited on, never slept for.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
