// Terminal texts: zh.
export default {
  "main.somethingWentWrong": "出了点问题",
  "main.theScreenCouldNot": "界面无法绘制。您的账户和订单是安全的。",
  "main.reload": "重新加载",
  "main.connectingToMarkets": "正在连接市场… "
};
