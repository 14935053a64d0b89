// The interface tests run beside builds and other suites: the queries that wait for the
// page to settle get more time than the library's one second before they give up.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5_000 });
