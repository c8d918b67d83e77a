import { Suspense, useEffect, useState } from "react";
import { useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { workspaceStore } from "../lib/workspace";
import { preloadable } from "../lib/pages";

// The file manager loads the first time its view is shown (or once the page is idle), and stays
// mounted from then on.
const FilesView = preloadable(() => import("./files/FilesView"));

export function SftpView() {
  const t = useT();
  const shown = useStore(workspaceStore, (s) => s.view === "sftp");
  const [wanted, setWanted] = useState(shown);
  useEffect(() => {
    if (shown) setWanted(true);
  }, [shown]);
  return (
    <div className="h-full" data-testid="sftp-view">
      {wanted && (
        <Suspense fallback={<div className="p-6 text-sm text-muted">{t("common.loading")}</div>}>
          <FilesView />
        </Suspense>
      )}
    </div>
  );
}
