// Terminal texts: pt.
export default {
  "main.somethingWentWrong": "Algo deu errado",
  "main.theScreenCouldNot": "Não foi possível desenhar a tela. Sua conta e suas ordens estão seguras.",
  "main.reload": "Recarregar",
  "main.connectingToMarkets": "Conectando aos mercados… "
};
