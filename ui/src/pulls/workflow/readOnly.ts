/**
 * Whether the account that serves a pull request was connected read-only: its writes are then
 * offered disabled with the reason, before the back end would refuse them.
 */
import { useEffect, useState } from "react";
import { invokeCommand } from "../../native";

interface AccountRow {
  id: string;
  readOnly?: boolean;
}

export function useReadOnly(accountId: string | undefined): boolean {
  const [readOnly, setReadOnly] = useState(false);
  useEffect(() => {
    let gone = false;
    invokeCommand<AccountRow[]>("pr_accounts_list").then(
      (list) => !gone && setReadOnly(list.some((a) => a.id === accountId && a.readOnly === true)),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [accountId]);
  return readOnly;
}
