// A language switch in the real window redraws what is already shown: file rows drawn in English
// take the Russian sizes and dates, and a host card's connect error is drawn in Russian.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitForPage } from "./webdriver.mjs";
import { startPeers, writeSshFixture } from "./peers.mjs";
import { pageOf, E } from "./page.mjs";

let drv;
let peers;
let page;
// A day of 12 or less reads wrongly in the other language's order.
const WHEN = new Date(2026, 2, 5, 6, 48);
before(async () => {
  peers = await startPeers();
  drv = await Driver.start({
    prepare: (home) => {
      writeSshFixture(home, peers.info);
      writeFileSync(join(home, "report.txt"), Buffer.alloc(2867, 120));
      utimesSync(join(home, "report.txt"), WHEN, WHEN);
    },
  });
  await drv.newSession();
  await waitForPage(drv);
  page = pageOf(drv);
});
after(async () => {
  await drv?.stop();
  await peers?.stop();
});

const ROW = `${E("pane-0")} [data-testid="file-row"][data-path$="/report.txt"]`;
const cells = () => drv.execute(`return [...document.querySelectorAll(arguments[0] + ' [role="gridcell"]')].slice(1, 3).map((c) => c.textContent)`, [ROW]);
const cardStatus = () => page.text(`${E("host-card-pw-host")} ${E("host-status-text")}`);

test("rows and host cards already drawn follow a switch to Russian at once", async () => {
  await page.language("en");
  await page.click(E("tab-sftp"));
  await page.until(() => page.exists(ROW), "the file row");
  assert.deepEqual(await cells(), ["2.8 KB", "03/05/2026, 06:48"]);

  // A refused host key ends the connect as cancelled: the card says so.
  await page.click(E("tab-connections"));
  await page.openCard("pw-host");
  await page.until(() => page.exists(E("hostkey-dialog")), "the host-key dialog");
  await page.click(E("hostkey-cancel"));
  await page.until(async () => (await cardStatus()) === "Cancelled.", "the cancelled card");

  await page.language("ru");
  await page.click(E("tab-sftp"));
  assert.deepEqual(await cells(), ["2,8 KB", "05.03.2026, 06:48"]);
  await page.click(E("tab-connections"));
  assert.equal(await cardStatus(), "Отменено.");
  await page.language("en");
  assert.equal(await cardStatus(), "Cancelled.");
});
