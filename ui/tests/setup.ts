import { configure } from "@testing-library/react";

// The suite shares the machine with builds: waits for the page are on conditions, with room to spare.
configure({ asyncUtilTimeout: 10000 });
